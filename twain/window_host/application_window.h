// The hidden application window: the window handle given to the DSM as
// parent, the target of the event timer's messages and the window whose
// messages are offered to the data sources. One per application object.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>

class QCoreApplication;

namespace twain {

// One window message as an event: number, both parameters and the answer
// the handler leaves for a synchronous sender.
class WindowMessage : public QEvent
{
public:
    WindowMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

    static QEvent::Type eventType();

    std::uint32_t message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    std::intptr_t result = 0;
};

class ApplicationWindow : public QObject
{
    Q_OBJECT
public:
    // The application's window, made on first use as a child of `app`, so it
    // lives as long as the application object and no longer.
    static ApplicationWindow& of(QCoreApplication& app);

    void* handle() { return this; }
    // Null for a null handle; any other handle must come from handle().
    static ApplicationWindow* fromHandle(void* handle);

    // Delivers the message at once on the calling (UI) thread and answers
    // its result, as a synchronous SendMessage does.
    std::intptr_t sendMessage(std::uint32_t message, std::uintptr_t wParam = 0,
                              std::intptr_t lParam = 0);
    // Queues the message; it arrives through the event loop.
    void postMessage(std::uint32_t message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);

signals:
    // The application's own handling: only messages no hook took arrive here.
    void messageReceived(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

protected:
    bool event(QEvent* event) override;

private:
    explicit ApplicationWindow(QObject* parent);
};

// A hook on the application window: sees each window message before the
// window's own handling (and before every filter installed earlier) and
// answers true to mark it handled. Installing again moves it to the front;
// it may be removed and installed again from inside its own callback.
class WindowHook : public QObject
{
    Q_OBJECT
public:
    using Callback = std::function<bool(WindowMessage&)>;

    explicit WindowHook(Callback callback);
    ~WindowHook() override;

    void install(ApplicationWindow& window);
    void remove();
    bool installed() const { return m_window != nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Callback m_callback;
    QPointer<ApplicationWindow> m_window;
};

} // namespace twain
