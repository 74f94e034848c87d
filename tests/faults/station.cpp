#include "tests/faults/station.h"

#include "tests/endpoint/loopback_client.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace faults {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<char*> argvOf(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

// Runs a helper tool to its end; its standard output, or nothing when it failed.
std::optional<std::string> capture(std::vector<std::string> args,
                                   const std::vector<std::string>& environment)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env = environment;
    std::vector<char*> envp = argvOf(env);
    std::vector<char*> argv = argvOf(args);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while (spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (spawned != 0)
        throw std::runtime_error(args[0] + " cannot be started");
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

std::vector<std::string> currentEnvironment()
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    return env;
}

void setVariable(std::vector<std::string>& env, const std::string& name, const std::string& value)
{
    const std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    env.push_back(prefix + value);
}

} // namespace

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline)
            return done();
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

Display::Display()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // No reset when the last client goes (a killed program): a restart that
    // connects during a reset finds no display.
    std::vector<std::string> args = {"Xvfb",         "-displayfd", "3",   "-screen", "0",
                                     "1280x1024x24", "-nolisten",  "tcp", "-noreset"};
    std::vector<char*> argv = argvOf(args);
    const int spawned = ::posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    char c;
    while (spawned == 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (spawned != 0 || number.empty())
        throw std::runtime_error("Xvfb did not start");
    m_name = ":" + number;
}

Display::~Display()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

Answer get(const std::string& target, std::chrono::milliseconds limit)
{
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(limit);
    const std::string raw =
        endpoint_test::exchange(8090, "GET " + target + " HTTP/1.1\r\nHost: localhost:8090\r\n\r\n",
                                {.replyTimeout = std::max(seconds, std::chrono::seconds(1))})
            .bytes;
    Answer answer;
    if (raw.rfind("HTTP/1.1 ", 0) != 0)
        return answer;
    answer.status = std::atoi(raw.c_str() + 9);
    const auto bodyAt = raw.find("\r\n\r\n");
    if (bodyAt != std::string::npos)
        answer.body = raw.substr(bodyAt + 4);
    return answer;
}

Station::Station(std::string program, std::string root, std::string display,
                 std::map<std::string, std::string> environment)
    : m_program(std::move(program)), m_root(std::move(root)), m_display(std::move(display)),
      m_environment(std::move(environment))
{
    for (const char* folder : {"home/Documents", "cache", "state", "config", "run"})
        fs::create_directories(m_root + "/" + folder);
    fs::permissions(m_root + "/run", fs::perms::owner_all);
}

Station::~Station()
{
    if (m_pid > 0)
        kill9();
}

void Station::start()
{
    std::vector<std::string> env = currentEnvironment();
    setVariable(env, "HOME", m_root + "/home");
    setVariable(env, "XDG_CACHE_HOME", m_root + "/cache");
    setVariable(env, "XDG_STATE_HOME", m_root + "/state");
    // No administrator policy of this machine reaches the station under test.
    setVariable(env, "XDG_CONFIG_DIRS", m_root + "/xdg");
    setVariable(env, "XDG_CONFIG_HOME", m_root + "/config");
    setVariable(env, "XDG_RUNTIME_DIR", m_root + "/run");
    setVariable(env, "DISPLAY", m_display);
    setVariable(env, "QT_QPA_PLATFORM", "xcb");
    // The scanner's library is not ours to keep leak-free.
    setVariable(env, "ASAN_OPTIONS", "detect_leaks=0");
    for (const auto& [name, value] : m_environment)
        setVariable(env, name, value);
    std::vector<char*> envp = argvOf(env);

    const std::string logPath = m_root + "/program-" + std::to_string(m_runs++) + ".log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> args = {m_program};
    std::vector<char*> argv = argvOf(args);
    const int spawned =
        ::posix_spawn(&m_pid, m_program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + m_program + ": " + std::strerror(spawned));
    // Any answer, even "ERR", shows that the endpoint is up.
    if (!waitFor([&] { return !running() || get("/", 2s).status != 0; }, 90s) || !running()) {
        std::string shown;
        for (const Window& window : windows())
            shown += " [" + window.name + " " + std::to_string(window.width) + "x" +
                     std::to_string(window.height) + "]";
        throw std::runtime_error("the program did not come up (" +
                                 std::string(running() ? "running" : "ended") +
                                 ", windows:" + shown + "): " + log());
    }
}

bool Station::running()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
    }
    return true;
}

void Station::kill9()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

int Station::terminate()
{
    if (m_pid <= 0)
        return -1;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string Station::baseFolder() const
{
    return m_root + "/state/veltorscan";
}

std::string Station::sessionFolder(const std::string& id) const
{
    return baseFolder() + "/" + id;
}

std::vector<std::string> Station::pages(const std::string& id) const
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(sessionFolder(id), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("im", 0) == 0 && entry.path().extension() == ".jpg")
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<Station::Window> Station::windows()
{
    std::vector<Window> found;
    if (m_pid <= 0)
        return found;
    std::vector<std::string> env = currentEnvironment();
    setVariable(env, "DISPLAY", m_display);
    const auto ids =
        capture({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(m_pid)}, env);
    if (!ids)
        return found;
    std::istringstream lines(*ids);
    std::string id;
    while (std::getline(lines, id)) {
        Window window;
        window.id = id;
        const auto name = capture({"xdotool", "getwindowname", id}, env);
        const auto geometry = capture({"xdotool", "getwindowgeometry", "--shell", id}, env);
        if (!name || !geometry)
            continue;
        window.name = name->substr(0, name->find('\n'));
        std::istringstream values(*geometry);
        std::string line;
        while (std::getline(values, line)) {
            if (line.rfind("WIDTH=", 0) == 0)
                window.width = std::atoi(line.c_str() + 6);
            if (line.rfind("HEIGHT=", 0) == 0)
                window.height = std::atoi(line.c_str() + 7);
        }
        found.push_back(window);
    }
    return found;
}

namespace {

// The main window is far larger than any box the program shows.
bool isMainWindow(int width, int height)
{
    return width >= 400 && height >= 400;
}

} // namespace

std::optional<std::string> Station::caption()
{
    for (const Window& window : windows())
        if (isMainWindow(window.width, window.height))
            return window.name;
    return std::nullopt;
}

bool Station::boxShown()
{
    const auto all = windows();
    return std::any_of(all.begin(), all.end(), [](const Window& window) {
        return !isMainWindow(window.width, window.height);
    });
}

void Station::dismissBox()
{
    std::vector<std::string> env = currentEnvironment();
    setVariable(env, "DISPLAY", m_display);
    for (const Window& window : windows())
        if (!isMainWindow(window.width, window.height))
            capture({"xdotool", "windowfocus", "--sync", window.id, "key", "Return"}, env);
}

void Station::click(Control control)
{
    const auto all = windows();
    const auto main = std::find_if(all.begin(), all.end(), [](const Window& window) {
        return isMainWindow(window.width, window.height);
    });
    if (main == all.end())
        throw std::runtime_error("the window is not on screen");
    // Places as the window lays them out at 96 dpi, scaled to its real size.
    const double scale = main->width / 543.0;
    const int barMiddle = main->height - static_cast<int>((62 - 31) * scale);
    int x = 0, y = 0;
    switch (control) {
    case Control::Escanear:
        x = static_cast<int>(64 * scale), y = barMiddle;
        break;
    case Control::Guardar:
        x = main->width - static_cast<int>((543 - 432 - 48) * scale), y = barMiddle;
        break;
    case Control::Cancelar: // at the right end of the progress, left of "Guardar >>"
        x = main->width - static_cast<int>((543 - 432 + 8 + 35) * scale), y = barMiddle;
        break;
    case Control::Preview:
        x = main->width / 2, y = main->height / 2;
        break;
    }
    std::vector<std::string> env = currentEnvironment();
    setVariable(env, "DISPLAY", m_display);
    if (!capture({"xdotool", "mousemove", "--window", main->id, std::to_string(x),
                  std::to_string(y), "click", "1"},
                 env))
        throw std::runtime_error("xdotool could not click");
}

std::string Station::log() const
{
    std::string text;
    for (int run = 0; run < m_runs; ++run) {
        std::ifstream in(m_root + "/program-" + std::to_string(run) + ".log");
        text += "--- run " + std::to_string(run) + "\n" +
                std::string(std::istreambuf_iterator<char>(in), {});
    }
    return text;
}

} // namespace faults
