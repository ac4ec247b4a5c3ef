#include "platform/qt/renderer_kill.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <csignal>

namespace platform {
namespace {

// How far a renderer may be below this process: the zygote, in a sandbox the
// zygote's own first process too, then the renderer.
constexpr int kMaxGenerations = 4;

qint64 parentOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray line = stat.read(4096);
    // The name in parentheses may hold anything, spaces and ')' included.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0) return 0;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() : 0;
}

// Whether any process has \p pid for its parent: a zygote has (it forks the
// renderers, and in a sandbox its namespace's first process forks it), a
// renderer has not.
bool hasChildren(qint64 pid) {
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    return std::any_of(processes.begin(), processes.end(), [pid](const QString& name) {
        bool number = false;
        const qint64 other = name.toLongLong(&number);
        return number && other != pid && parentOf(other) == pid;
    });
}

QString executableOf(qint64 pid) {
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
}

} // namespace

bool isEngineRenderer(qint64 pid) {
    const qint64 self = QCoreApplication::applicationPid();
    if (pid <= 1 || pid == self) return false;
    // Up the parent chain to this process: the ancestor just below it is the
    // zygote the engine started (a direct child is never a page's renderer).
    qint64 parent = parentOf(pid);
    if (parent == self) return false;
    for (int generation = 0; generation < kMaxGenerations && parent > 1; ++generation) {
        const qint64 above = parentOf(parent);
        if (above == self) {
            const QString engine = executableOf(parent);
            const QString program = executableOf(pid);
            return !engine.isEmpty() && program == engine && engine != executableOf(self) &&
                   !hasChildren(pid);
        }
        parent = above;
    }
    return false;
}

bool endRenderer(qint64 pid) {
    return isEngineRenderer(pid) && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

} // namespace platform
