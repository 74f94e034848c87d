// What the endpoint reaches on the main thread, with the real session store on
// a temporary base folder: the session work opens the session, sets the
// caption and enables Timer1, as the scan station does. The main thread's
// loop is the tests' manual loop.
#pragma once

#include "app/core/endpoint/control_server.h"
#include "app/core/loop/handler_gate.h"
#include "app/core/session/session_store.h"
#include "tests/core/manual_loop.h"
#include "tests/session/recording_page_view.h"
#include "tests/session/temp_dir.h"

#include <filesystem>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace endpoint_test {

struct WindowStandIn
{
    testing_support::TempDir temp;
    testing_support::RecordingPageView view;
    app::SessionStore store{temp.str() + "/veltorscan/", view};
    core_test::ManualLoop loop;
    app::HandlerGate gate{loop};
    std::string caption;
    bool timer1Enabled = false;
    std::vector<std::string> workLog; // ids, in the order their work ran
    app::ScanOptions lastOptions;     // of the last session work
    std::function<void()> duringWork; // runs at the start of each session work

    app::endpoint::SessionWork work()
    {
        return [this](const std::string& id, const std::string& script,
                      const app::ScanOptions& options) {
            workLog.push_back(id);
            lastOptions = options;
            if (duringWork)
                duringWork();
            if (!store.OpenSession(id, script))
                return false;
            caption = "Veltor Scanner (" + id + ")";
            timer1Enabled = true;
            return true;
        };
    }

    bool folderExists(const std::string& name) const
    {
        return std::filesystem::exists(store.baseFolder() + name);
    }
};

} // namespace endpoint_test
