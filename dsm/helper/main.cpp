// veltor-sane-helper: SANE in a process of its own, started and owned by the
// DSM (dsm/device/helper_link.h), so that a scanner driver that crashes or
// hangs costs a scan and never the program that scans. Started with the DSM's
// process id as its one argument and its ends where dsm/wire/protocol.h puts
// them: the socket of requests (3), the shared pages (4), the socket of
// cancels (5).
#include "dsm/helper/helper_server.h"
#include "dsm/wire/channel.h"
#include "dsm/wire/protocol.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#if defined(__SANITIZE_ADDRESS__)
// SANE's test backend keeps picture buffers after some scans; they are the
// backend's, not ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libsane-test.so\n";
}
#endif

int main(int argc, char** argv)
{
    using namespace dsm;
    if (argc != 2)
        return 2;
    // Ends with the program that scans, even when that one is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != static_cast<pid_t>(std::atol(argv[1])))
        return 1;
    // Nothing else of the program's may stay open here: a driver has no use
    // for it, and a socket held here would outlive the program's end.
    ::close_range(wire::kHelperCancelFd + 1, ~0U, 0);
    ::signal(SIGPIPE, SIG_IGN);

    std::optional<wire::SharedPages> pages = wire::SharedPages::adopt(wire::kHelperPagesFd);
    if (!pages)
        return 1;
    SANE_Status status = SANE_STATUS_GOOD;
    std::unique_ptr<SaneBackend> backend = SaneBackend::create(status);
    wire::Message hello = wire::request(wire::Kind::Hello);
    hello.putU32(wire::kProtocolVersion);
    wire::putStatus(hello, status);
    if (!wire::sendMessage(wire::kHelperSocketFd, hello))
        return 1;

    HelperServer server(wire::kHelperSocketFd, wire::kHelperCancelFd, std::move(*pages),
                        std::move(backend));
    server.run();
    return 0;
}
