#pragma once

// The certificate authorities every TLS connection of the process trusts, read once.

namespace platform::detail {

/// Has \p easy (a CURL*) verify its servers against the process's one store of
/// the system's authorities, read from libcurl's own bundle the first time a
/// handle asks: a new connection then costs a handshake, not a parse of the
/// bundle. \returns false when this libcurl cannot take it (it then reads the
/// bundle itself, as before).
bool useSharedAuthorities(void* easy);

} // namespace platform::detail
