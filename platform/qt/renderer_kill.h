#pragma once

// Ending a page's renderer process at once, when the page is left: a page may
// not go by itself (its scripts spin, its workers and kept-alive requests hold
// the process for as long as the engine lets them).

#include <QString>
#include <QtGlobal>
#include <vector>

namespace platform {

/// One process, as /proc tells it.
struct ProcessRow {
    qint64 pid = 0;
    qint64 parent = 0;
    QString executable; ///< its /proc/PID/exe; "" where it cannot be read
};

/// The processes of the machine (or those a test makes up).
using ProcessTable = std::vector<ProcessRow>;

/// Whether \p pid, in \p table, is a renderer of the web engine of the
/// process \p self: a process of the engine's helper program (its executable
/// that of the engine's zygote, not \p self's), below a zygote that \p self
/// started, with no process of its own below it (as the zygote has, and in a
/// sandbox the first process of the zygote's namespace). Read from what a
/// renderer cannot rewrite (its parent chain and its executable), never its
/// command line, which the engine rewrites as a title.
[[nodiscard]] bool isEngineRenderer(const ProcessTable& table, qint64 self, qint64 pid);

/// Every renderer of the web engine of \p self in \p table (isEngineRenderer()).
[[nodiscard]] std::vector<qint64> engineRenderers(const ProcessTable& table, qint64 self);

/// The processes of this machine, read from /proc.
[[nodiscard]] ProcessTable readProcesses();

/// Ends every renderer of this process's engine with SIGKILL: the page's,
/// its cross-site frames', its workers', a spare the engine keeps ready. For
/// a view that shows one page at a time, whose page is being left: nothing
/// of that page runs on, whichever process it ran in. Each process is held by
/// a pidfd from before it is judged until it is signalled, so that a pid the
/// system gave anew meanwhile is never the one ended. \returns how many were
/// ended.
int endRenderers();

} // namespace platform
