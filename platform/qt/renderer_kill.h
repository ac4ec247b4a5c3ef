#pragma once

// Ending a page's renderer process at once, when the page is left: a page may
// not go by itself (its scripts spin, its workers and kept-alive requests hold
// the process for as long as the engine lets them).

#include <QtGlobal>

namespace platform {

/// Whether \p pid is a renderer of this process's web engine: a process of the
/// engine's helper program (its /proc/PID/exe that of the engine's zygote),
/// below a zygote that this process started, with no process of its own below
/// it (as the zygote has, and in a sandbox the first process of the zygote's
/// namespace).
/// Read from what a renderer cannot rewrite: its parent chain and its
/// executable, not its command line (which the engine rewrites as a title).
[[nodiscard]] bool isEngineRenderer(qint64 pid);

/// Ends \p pid with SIGKILL when it is an engine renderer (isEngineRenderer()).
/// \p pid must come from the engine itself (a page's renderProcessPid()).
/// \returns whether it was ended.
bool endRenderer(qint64 pid);

} // namespace platform
