// rtsp:// URLs, checked before anything is asked of the network.
#include <cstdlib>
#include <string>

#include "netcam/receiver.h"

namespace netcam {

bool parseRtspUrl(const std::string& url, RtspUrl* out, std::string* error) {
    const std::string scheme = "rtsp://";
    if (url.compare(0, scheme.size(), scheme) != 0) {
        *error = "'" + url + "' is not an rtsp:// URL";
        return false;
    }
    const std::string rest = url.substr(scheme.size());
    const std::size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    RtspUrl u;
    u.path = slash == std::string::npos ? "" : rest.substr(slash + 1);
    if (authority.empty() || authority.find('@') != std::string::npos) {
        *error = "'" + url + "' names no host (rtsp://HOST[:PORT]/NAME, without user names)";
        return false;
    }
    std::string host = authority;
    std::size_t colon = std::string::npos;
    // An IPv6 address contains colons itself, so only one right after the closing bracket starts a
    // port. The brackets stay in the host: "[::1]:9000" gives "[::1]" and 9000.
    if (host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string::npos) {
            *error = "'" + url + "': unterminated [IPv6 address]";
            return false;
        }
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':') {
                *error = "'" + url + "': expected ':PORT' after the address";
                return false;
            }
            colon = close + 1;
        }
    } else {
        colon = host.rfind(':');
    }
    if (colon != std::string::npos) {
        const std::string port = host.substr(colon + 1);
        host = host.substr(0, colon);
        char* end = nullptr;
        const long p = port.empty() ? -1 : std::strtol(port.c_str(), &end, 10);
        // The empty case is tested first because end is still null then. For "12ab" parsing stops
        // at the 'a', so *end is not the terminator and the port is refused.
        if (port.empty() || *end || p < 1 || p > 65535) {
            *error = "'" + url + "': the port must be a number from 1 to 65535";
            return false;
        }
        u.port = int(p);
    }
    for (char c : host + u.path)
        if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\\' || c == 0x7f) {
            *error = "'" + url + "' has spaces or control characters";
            return false;
        }
    // Catches an authority that is only a port, such as ":8554", which passed the earlier empty
    // check.
    if (host.empty()) {
        *error = "'" + url + "' names no host";
        return false;
    }
    u.host = host;
    *out = u;
    return true;
}

}  // namespace netcam
