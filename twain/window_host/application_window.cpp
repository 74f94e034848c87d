#include "twain/window_host/application_window.h"

#include <QCoreApplication>

namespace twain {

WindowMessage::WindowMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)
    : QEvent(eventType()), message(message), wParam(wParam), lParam(lParam)
{
}

QEvent::Type WindowMessage::eventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

ApplicationWindow::ApplicationWindow(QObject* parent) : QObject(parent)
{
    setObjectName(QStringLiteral("ApplicationWindow"));
}

ApplicationWindow& ApplicationWindow::of(QCoreApplication& app)
{
    if (auto* window = app.findChild<ApplicationWindow*>(QString(), Qt::FindDirectChildrenOnly))
        return *window;
    return *new ApplicationWindow(&app); // owned by the application object
}

ApplicationWindow* ApplicationWindow::fromHandle(void* handle)
{
    return static_cast<ApplicationWindow*>(handle);
}

std::intptr_t ApplicationWindow::sendMessage(std::uint32_t message, std::uintptr_t wParam,
                                             std::intptr_t lParam)
{
    WindowMessage event(message, wParam, lParam);
    QCoreApplication::sendEvent(this, &event);
    return event.result;
}

void ApplicationWindow::postMessage(std::uint32_t message, std::uintptr_t wParam,
                                    std::intptr_t lParam)
{
    QCoreApplication::postEvent(this, new WindowMessage(message, wParam, lParam));
}

bool ApplicationWindow::event(QEvent* event)
{
    if (event->type() != WindowMessage::eventType())
        return QObject::event(event);
    auto& message = static_cast<WindowMessage&>(*event);
    message.result = 0;
    emit messageReceived(message.message, message.wParam, message.lParam);
    return true;
}

WindowHook::WindowHook(Callback callback) : m_callback(std::move(callback)) {}

WindowHook::~WindowHook()
{
    remove();
}

void WindowHook::install(ApplicationWindow& window)
{
    remove();
    m_window = &window;
    window.installEventFilter(this);
}

void WindowHook::remove()
{
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = nullptr;
}

bool WindowHook::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window || event->type() != WindowMessage::eventType() || !m_callback)
        return false;
    return m_callback(static_cast<WindowMessage&>(*event));
}

} // namespace twain
