// "Guardar >>": every page of the session goes to the upload URL, one POST per
// page, off the main thread, while the session is busy uploading. The outcome
// lands back on the main thread through the event loop.
#pragma once

#include "app/core/loop/event_loop.h"
#include "app/core/station/station_parts.h"
#include "app/core/upload/upload_client.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace app::upload {

// The caption when the web page gave no upload address.
inline constexpr char kNoUploadAddress[] =
    "Error: The web page gave no address to send the pages to";
// The caption after "Cancelar".
inline constexpr char kUploadCancelled[] = "Error: Upload cancelled";
// The caption when the address is not an http or https URL.
inline constexpr char kNotHttpAddress[] =
    "Error: The address to send the pages to is not an http or https URL";

class UploadFlow
{
public:
    // `closeSession` runs the close handling when every page went through,
    // before any work that waited behind the upload.
    UploadFlow(const StationParts& parts, EventLoop& loop, UploadClient& client,
               std::function<void()> closeSession);
    // Stops a running upload (the page under way fails) and waits for its thread.
    ~UploadFlow();
    UploadFlow(const UploadFlow&) = delete;
    UploadFlow& operator=(const UploadFlow&) = delete;

    // The whole upload, from idle. Returns at once while pages are posted on a
    // worker thread. A page that fails keeps its file and puts its error in the
    // caption; the others are still tried. When every page went through, the
    // window closes (the session ends). Otherwise the list is rebuilt from the
    // folder and both buttons come back so the clerk can try again or scan on.
    // Nothing is sent, and no page deleted, without an http(s) address or when
    // the folder cannot be read.
    void Button1Click();
    // "Cancelar": the page under way fails, the rest are not tried, and every
    // page not sent stays. Safe while no upload runs.
    void cancelClick();
    bool running() const { return m_worker.joinable(); }

private:
    // How the pages go, as the session's options say.
    struct Plan
    {
        bool pdf = false;
        bool batch = false;
        double fallbackDpi = 300;
        std::string pdfPath; // beside the pages, under a name no page mask lists
    };
    void send(std::string id, std::string url, std::vector<std::string> pages, Plan plan);
    // The pages as one PDF in one POST; true when it went through.
    bool sendPdf(const std::string& id, const std::string& url,
                 const std::vector<std::string>& pages, const Plan& plan,
                 const std::function<void(std::function<void()>)>& onMain);
    void finish(bool failed);
    // Ends an upload that sent nothing, with the error in the caption.
    void refuse(const std::string& caption);

    StationParts m_parts;
    EventLoop& m_loop;
    UploadClient& m_client;
    std::function<void()> m_closeSession;
    std::thread m_worker;
    // Lets an outcome posted by the worker notice that the flow is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace app::upload
