// The control endpoint as the program runs it, for wrk to load: the real
// server, gate and session store on a scratch base folder, on the given port.
// Usage: endpoint_bench_server <port> <base folder>
#include "app/core/endpoint/control_server.h"
#include "app/core/loop/handler_gate.h"
#include "app/core/session/page_view.h"
#include "app/core/session/session_store.h"
#include "app/qt/qt_event_loop.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class NoPreview : public app::PageView
{
public:
    void showPage(const std::string&) override {}
    void clearPreview() override {}
    void setSaveEnabled(bool) override {}
    void setScanEnabled(bool) override {}
    void setTrashVisible(bool) override {}
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <port> <base folder>\n", argv[0]);
        return 2;
    }
    NoPreview view;
    app::SessionStore store(std::string(argv[2]) + "/", view);
    app::qt::QtEventLoop loop;
    app::HandlerGate gate(loop);
    std::string caption;
    app::endpoint::ControlServer server(loop, gate,
                                        [&](const std::string& id, const std::string& script) {
                                            if (!store.OpenSession(id, script))
                                                return false;
                                            caption = "Veltor Scanner (" + id + ")";
                                            return true;
                                        },
                                        {.port = static_cast<std::uint16_t>(std::atoi(argv[1]))});
    try {
        server.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("listening on %u\n", server.port());
    std::fflush(stdout);
    return application.exec();
}
