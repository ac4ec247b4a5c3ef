// Which process is a renderer of the engine, and their end.

#include "platform/qt/renderer_kill.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {
namespace {

// How far a renderer may be below this process: the zygote, in a sandbox the
// zygote's own first process too, then the renderer.
constexpr int kMaxGenerations = 4;

const ProcessRow* rowOf(const ProcessTable& table, qint64 pid) {
    const auto found = std::find_if(table.begin(), table.end(),
                                    [pid](const ProcessRow& row) { return row.pid == pid; });
    return found == table.end() ? nullptr : &*found;
}

qint64 parentIn(const ProcessTable& table, qint64 pid) {
    const ProcessRow* row = rowOf(table, pid);
    return row != nullptr ? row->parent : 0;
}

QString executableIn(const ProcessTable& table, qint64 pid) {
    const ProcessRow* row = rowOf(table, pid);
    return row != nullptr ? row->executable : QString();
}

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

} // namespace

bool isEngineRenderer(const ProcessTable& table, qint64 self, qint64 pid) {
    if (pid <= 1 || pid == self || rowOf(table, pid) == nullptr) return false;
    // Up the parent chain to this process: the ancestor just below it is the
    // zygote the engine started (a direct child is never a page's renderer).
    qint64 parent = parentIn(table, pid);
    if (parent == self) return false;
    for (int generation = 0; generation < kMaxGenerations && parent > 1; ++generation) {
        const qint64 above = parentIn(table, parent);
        if (above == self) {
            const QString engine = executableIn(table, parent);
            const bool hasChildren =
                std::any_of(table.begin(), table.end(), [pid](const ProcessRow& row) {
                    return row.parent == pid && row.pid != pid;
                });
            return !engine.isEmpty() && executableIn(table, pid) == engine &&
                   engine != executableIn(table, self) && !hasChildren;
        }
        parent = above;
    }
    return false;
}

std::vector<qint64> engineRenderers(const ProcessTable& table, qint64 self) {
    std::vector<qint64> renderers;
    for (const ProcessRow& row : table)
        if (isEngineRenderer(table, self, row.pid)) renderers.push_back(row.pid);
    return renderers;
}

ProcessTable readProcesses() {
    ProcessTable table;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number) continue;
        table.push_back({pid, parentOf(pid),
                         QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget()});
    }
    return table;
}

int endRenderers() {
    const qint64 self = QCoreApplication::applicationPid();
    // Held first: whatever the table says after, each signal goes to the
    // process that was held.
    std::vector<std::pair<qint64, int>> held;
    for (const qint64 pid : engineRenderers(readProcesses(), self)) {
        const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
        if (fd >= 0) held.emplace_back(pid, static_cast<int>(fd));
    }
    int ended = 0;
    const ProcessTable table = held.empty() ? ProcessTable{} : readProcesses();
    for (const auto& [pid, pidfd] : held) {
        if (isEngineRenderer(table, self, pid) &&
            ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0)
            ++ended;
        ::close(pidfd);
    }
    return ended;
}

} // namespace platform
