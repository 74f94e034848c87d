// The real program as a clerk's PC runs it, for the fault suite: its own home,
// cache, settings and runtime folders, SANE's test backend as the scanner, an
// X display of its own, and the control endpoint on port 8090 (the suite runs
// in a network namespace of its own). The window is read and clicked from
// outside, the way a person sees and uses it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace faults {

using namespace std::chrono_literals;

// Polls `done` until it holds or `limit` passes; returns `done()`.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s);

// An Xvfb display for the whole test process.
class Display
{
public:
    Display();
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;
    const std::string& name() const { return m_name; }

private:
    pid_t m_pid = -1;
    std::string m_name;
};

// What a GET to the endpoint brought back.
struct Answer
{
    int status = 0; // 0: closed without an answer
    std::string body;
};

// Asks the endpoint on 127.0.0.1:8090 for `target`; waits at most `limit`.
Answer get(const std::string& target, std::chrono::milliseconds limit = 150s);

class Station
{
public:
    enum class Control { Escanear, Guardar, Cancelar, Preview };

    // `root` holds home, cache, config and runtime folders; `environment` adds
    // to (or overrides) the program's environment.
    Station(std::string program, std::string root, std::string display,
            std::map<std::string, std::string> environment);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Starts the program and waits until its endpoint answers.
    void start();
    void kill9();
    // SIGTERM, then waits for the end; the exit status.
    int terminate();
    bool running();
    pid_t pid() const { return m_pid; }

    // The base folder of the sessions and one session's folder.
    std::string baseFolder() const;
    std::string sessionFolder(const std::string& id) const;
    // Page files ("im*.jpg") of a session, sorted.
    std::vector<std::string> pages(const std::string& id) const;

    // The main window's caption while it is on screen; nothing while it is in the tray.
    std::optional<std::string> caption();
    // An error or notice box of the program is on screen.
    bool boxShown();
    void dismissBox();
    void click(Control control);

    // The program's standard error so far.
    std::string log() const;

private:
    struct Window
    {
        std::string id, name;
        int width = 0, height = 0;
    };
    std::vector<Window> windows();

    std::string m_program, m_root, m_display;
    std::map<std::string, std::string> m_environment;
    pid_t m_pid = -1;
    int m_runs = 0;
};

} // namespace faults
