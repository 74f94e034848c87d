#include "twain/window_host/twain_manager.h"

#include "twain/window_host/uFormSelectSource_VCL.h"

#include <QApplication>
#include <QCursor>

#include <limits>
#include <string>
#include <vector>

namespace twain {
namespace {

constexpr int EventTimerInterval = 100;

void freeDisplayBitmap(void* bitmap)
{
    delete static_cast<DisplayBitmap*>(bitmap);
}

// Whether the pixels hold the whole image and its size fits a QImage.
bool isWholeImage(const DisplayBitmap& bitmap)
{
    if (bitmap.width <= 0 || bitmap.height <= 0)
        return false;
    const auto width = static_cast<std::size_t>(bitmap.width);
    const auto height = static_cast<std::size_t>(bitmap.height);
    if (width > static_cast<std::size_t>(std::numeric_limits<int>::max() / 4))
        return false;
    return width <= bitmap.pixels.size() / height;
}

} // namespace

TTwainManager::TTwainManager()
    : TCustomTwainManager(DeferInitialize{}),
      m_hook([this](WindowMessage& message) { return HookMessage(message); })
{
    Initialize();
    m_eventTimer = std::make_unique<QTimer>();
    m_eventTimer->setInterval(EventTimerInterval);
    QObject::connect(m_eventTimer.get(), &QTimer::timeout, [this] { EventTimerTick(); });
}

TTwainManager::~TTwainManager()
{
    // The timer goes first: the unloading in Finalize stops a timer that is gone.
    m_eventTimer.reset();
    FinalizeOnce();
}

void TTwainManager::Initialize()
{
    TCustomTwainManager::Initialize();
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    ApplicationWindow& window = ApplicationWindow::of(*app);
    SetWindowHandle(window.handle());
    m_hook.install(window);
}

void TTwainManager::Finalize()
{
    m_hook.remove();
    TCustomTwainManager::Finalize();
}

void TTwainManager::StartEventTimer()
{
    if (!m_eventTimer)
        return;
    m_eventTimer->start();
    // A source elsewhere wakes the application by posting to its window; ours
    // cannot, so the first offer goes as soon as the event loop turns (after
    // the enable that follows) rather than a whole interval later.
    QTimer::singleShot(0, m_eventTimer.get(), [this] {
        if (m_eventTimer->isActive())
            EventTimerTick();
    });
}

void TTwainManager::StopEventTimer()
{
    if (m_eventTimer)
        m_eventTimer->stop();
}

void TTwainManager::EventTimerTick()
{
    if (ApplicationWindow* window = ApplicationWindow::fromHandle(WindowHandle()))
        window->sendMessage(platform::WM_USER, 0, 0);
}

bool TTwainManager::HookMessage(WindowMessage& Message)
{
    if (OpenSourceCount() <= 0)
        return false;

    const QPoint cursor = QCursor::pos();
    platform::WinMsg record{};
    record.hwnd = WindowHandle();
    record.message = Message.message;
    record.wParam = Message.wParam;
    record.lParam = Message.lParam;
    record.time = 0;
    record.x = cursor.x();
    record.y = cursor.y();

    for (std::int32_t i = 0; i < SourceCount(); ++i) {
        TTwainSource* source = SourceAt(i);
        // A source that takes the message may have reset the manager: leave at once.
        if (source && source->IsOpen() && source->IsEnabled() && source->ProcessEvent(&record)) {
            Message.result = 0;
            return true;
        }
    }
    return false;
}

void* TTwainManager::SourceUIParent()
{
    return QApplication::activeWindow();
}

std::int32_t TTwainManager::RunSourceChooser()
{
    const std::int32_t count = SourceCount();
    if (count == 0)
        return -1;
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        const TTwainSource* source = SourceAt(i);
        names.push_back(source ? source->GetText(tkProductName) : std::string());
    }
    return RunSelectSourceDialog(names, ChosenIndex());
}

void TTwainManager::DoImageAcquired(TCustomTwainManager* Sender, int Index, HBITMAP Image,
                                    bool& Cancel)
{
    if (OnBitmapAcquired)
        return TCustomTwainManager::DoImageAcquired(Sender, Index, Image, Cancel);
    std::unique_ptr<DisplayBitmap> owned(Image);
    if (!OnImageAcquired)
        return;

    // The QImage shares the bitmap's pixels and frees the bitmap with its last
    // copy: right after the handler, unless the handler kept a shallow copy,
    // which then stays readable instead of pointing at freed pixels.
    QImage image;
    if (owned && isWholeImage(*owned)) {
        DisplayBitmap* bitmap = owned.get();
        image = QImage(reinterpret_cast<uchar*>(bitmap->pixels.data()), bitmap->width,
                       bitmap->height, static_cast<qsizetype>(bitmap->width) * 4,
                       QImage::Format_RGB32, freeDisplayBitmap, bitmap);
        if (!image.isNull())
            owned.release();
    }
    OnImageAcquired(Sender, Index, image, Cancel);
}

void TTwainManager::DoTransferProgress(TTwainSource* /*Source*/, int Index, TW_HANDLE Bitmap,
                                       int RowsDone, int LastRow)
{
    if (OnTransferProgress)
        OnTransferProgress(this, Index, Bitmap, RowsDone, LastRow);
}

} // namespace twain
