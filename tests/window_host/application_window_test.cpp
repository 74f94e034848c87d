#include "twain/window_host/application_window.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <vector>

using twain::ApplicationWindow;
using twain::WindowHook;
using twain::WindowMessage;

namespace {

ApplicationWindow& appWindow()
{
    return ApplicationWindow::of(*QCoreApplication::instance());
}

// What the application's own handling of the window saw.
struct Received
{
    explicit Received(ApplicationWindow& window)
    {
        connection = QObject::connect(&window, &ApplicationWindow::messageReceived,
                                      [this](std::uint32_t message, std::uintptr_t, std::intptr_t) {
                                          messages.push_back(message);
                                      });
    }
    ~Received() { QObject::disconnect(connection); }
    std::vector<std::uint32_t> messages;
    QMetaObject::Connection connection;
};

// A plain event filter installed by someone else on the window.
class Observer : public QObject
{
public:
    std::vector<std::uint32_t> messages;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == WindowMessage::eventType())
            messages.push_back(static_cast<WindowMessage*>(event)->message);
        return false;
    }
};

} // namespace

TEST(ApplicationWindow, IsOnePerApplicationAndFoundAgainFromItsHandle)
{
    ApplicationWindow& window = appWindow();
    EXPECT_EQ(&appWindow(), &window);
    EXPECT_EQ(window.parent(), QCoreApplication::instance());
    EXPECT_EQ(ApplicationWindow::fromHandle(window.handle()), &window);
    EXPECT_EQ(ApplicationWindow::fromHandle(nullptr), nullptr);
}

TEST(ApplicationWindow, HookSeesEachMessageFirstAndHidesThoseItHandles)
{
    ApplicationWindow& window = appWindow();
    Received app(window);
    Observer earlierFilter;
    window.installEventFilter(&earlierFilter);

    std::vector<std::uint32_t> hooked;
    WindowHook hook([&](WindowMessage& m) {
        hooked.push_back(m.message);
        EXPECT_TRUE(earlierFilter.messages.empty() || earlierFilter.messages.back() != m.message)
            << "another filter saw the message first";
        if (m.message == 0x0401) {
            m.result = 0;
            return true;
        }
        return false;
    });
    hook.install(window);

    window.sendMessage(0x0400, 7, -3);
    window.sendMessage(0x0401);
    window.postMessage(0x0402);
    EXPECT_EQ(hooked, (std::vector<std::uint32_t>{0x0400, 0x0401}));
    QApplication::processEvents();

    EXPECT_EQ(hooked, (std::vector<std::uint32_t>{0x0400, 0x0401, 0x0402}));
    EXPECT_EQ(app.messages, (std::vector<std::uint32_t>{0x0400, 0x0402}));
    EXPECT_EQ(earlierFilter.messages, (std::vector<std::uint32_t>{0x0400, 0x0402}));

    hook.remove();
    EXPECT_FALSE(hook.installed());
    window.sendMessage(0x0401);
    EXPECT_EQ(hooked.size(), 3u);
    EXPECT_EQ(app.messages.back(), 0x0401u);
    window.removeEventFilter(&earlierFilter);
}

TEST(ApplicationWindow, HookMayRemoveAndReinstallItselfWhileHandlingAMessage)
{
    ApplicationWindow& window = appWindow();
    Received app(window);
    int calls = 0;
    WindowHook* self = nullptr;
    WindowHook hook([&](WindowMessage&) {
        ++calls;
        // What a manager reset does from inside the hook.
        self->remove();
        self->install(window);
        return true;
    });
    self = &hook;
    hook.install(window);

    window.sendMessage(0x0400);
    EXPECT_EQ(calls, 1);
    window.sendMessage(0x0400);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(hook.installed());
    EXPECT_TRUE(app.messages.empty());
}

TEST(ApplicationWindow, SendMessageAnswersTheResultTheHandlerLeft)
{
    ApplicationWindow& window = appWindow();
    WindowHook hook([](WindowMessage& m) {
        m.result = static_cast<std::intptr_t>(m.wParam) + m.lParam;
        return true;
    });
    hook.install(window);
    EXPECT_EQ(window.sendMessage(0x0400, 40, 2), 42);
    hook.remove();
    EXPECT_EQ(window.sendMessage(0x0400, 40, 2), 0);
}
