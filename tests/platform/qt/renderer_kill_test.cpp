// Which process is a renderer of the program's web engine, by its place in a
// process table and its executable alone: the rule the program kills by.

#include "platform/qt/renderer_kill.h"

#include <gtest/gtest.h>

namespace {

using platform::isEngineRenderer;
using platform::ProcessTable;

const QString kProgram = QStringLiteral("/usr/bin/swfscout");
const QString kEngine = QStringLiteral("/usr/lib/qt6/libexec/QtWebEngineProcess");

// The program (100) and its engine: a zygote (200) with a renderer (201) and,
// in a sandbox, its first process (300) with a renderer (301); a GPU and a
// utility process (400, 401) of the engine's program, children of the
// program; a process of the zygote's with a child (211 below 210); a process of another
// program below the zygote (220); another program's engine (900, 901, 902).
const ProcessTable kTable = {
    {1, 0, QStringLiteral("/sbin/init")},
    {100, 1, kProgram},
    {200, 100, kEngine},
    {201, 200, kEngine},
    {250, 100, kEngine},
    {300, 250, kEngine},
    {301, 300, kEngine},
    {400, 100, kEngine},
    {401, 100, kEngine},
    {210, 200, kEngine},
    {211, 210, kEngine},
    {220, 200, QStringLiteral("/usr/bin/other")},
    {230, 200, QString()},
    {900, 1, QStringLiteral("/usr/bin/browser")},
    {901, 900, kEngine},
    {902, 901, kEngine},
};

TEST(RendererKill, OnlyARendererOfThisProgramsEngineIsOne) {
    struct Row {
        qint64 pid;
        bool renderer;
        const char* what;
    };
    const Row rows[] = {
        {201, true, "a renderer below the zygote"},
        {301, true, "a renderer in a sandbox, below the zygote's first process"},
        {200, false, "the zygote (it has children)"},
        {300, false, "the sandbox's first process (it has children)"},
        {250, false, "a zygote of the sandbox, a child of the program"},
        {400, false, "the GPU process, a child of the program"},
        {401, false, "a utility process, a child of the program"},
        {210, false, "a process with a child of its own"},
        {211, true, "its child, the shape of a renderer in a sandbox"},
        {220, false, "another program below the zygote"},
        {230, false, "a process whose program cannot be read"},
        {902, false, "a renderer of another program's engine"},
        {901, false, "another program's zygote"},
        {100, false, "the program itself"},
        {1, false, "init"},
        {0, false, "no process"},
        {555, false, "a process that is not in the table"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(isEngineRenderer(kTable, 100, row.pid), row.renderer) << row.pid;
    }
}

// What the program ends when a page is left: every renderer of its engine,
// and nothing else.
TEST(RendererKill, EveryRendererOfTheEngineAndNothingElse) {
    EXPECT_EQ(platform::engineRenderers(kTable, 100), (std::vector<qint64>{201, 301, 211}));
    // Another program's are its own.
    EXPECT_EQ(platform::engineRenderers(kTable, 900), std::vector<qint64>{902});
    EXPECT_EQ(platform::engineRenderers({}, 100), std::vector<qint64>{});
}

TEST(RendererKill, TheEnginesProgramMustNotBeTheProgramsOwn) {
    // A program that runs as its own zygote (the same executable) is no engine.
    const ProcessTable same = {{100, 1, kProgram}, {200, 100, kProgram}, {201, 200, kProgram}};
    EXPECT_FALSE(isEngineRenderer(same, 100, 201));
}

} // namespace
