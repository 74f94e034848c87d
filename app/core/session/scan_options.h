// What a web page may ask of a session beyond its id and upload address: the
// scan settings, the page encoding and how the pages are sent. Every field is
// optional; a /scan without them leaves everything as the clerk set it.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace app {

enum class ColourMode { Colour, Gray, BlackWhite };
enum class PaperSource { Flatbed, Feeder, Duplex };
enum class Paper { A4, A5, Letter, Legal };
enum class SendFormat { Jpeg, Pdf };

// The bounds of the page's choices.
inline constexpr int kMinResolution = 50, kMaxResolution = 1200;
inline constexpr int kMinQuality = 10, kMaxQuality = 100;

struct ScanOptions
{
    std::optional<int> resolution; // dots per inch
    std::optional<ColourMode> mode;
    std::optional<PaperSource> source;
    std::optional<Paper> paper;
    std::optional<bool> showUi; // the scanner's own window
    std::optional<int> quality; // JPEG quality; 90 without it
    SendFormat format = SendFormat::Jpeg;
    bool batch = false; // each page's POST names its place: fields "page" and "pages"

    // Whether the page asked for any of it: a session without is today's.
    bool any() const;
    // Whether it asks the scanner for anything (resolution, mode, source, paper).
    bool asksScanner() const;
    int jpegQuality() const;

    bool operator==(const ScanOptions&) const = default;
};

// A parameter the station cannot take; what() names it and what it takes.
class BadScanOption : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

// The options of a request, given how it looks a parameter up ("" when it has
// none). Missing or empty values are not asked for; any other value outside
// the allowed ones throws BadScanOption.
ScanOptions parseScanOptions(const std::function<std::string(std::string_view name)>& valueOf);

// The wire names: "color", "gray", "bw"; "flatbed", "feeder", "duplex"; "a4",
// "a5", "letter", "legal"; "jpeg", "pdf".
const char* nameOf(ColourMode mode);
const char* nameOf(PaperSource source);
const char* nameOf(Paper paper);
const char* nameOf(SendFormat format);

// Width and height of a paper in millimetres.
struct PaperSize
{
    double width, height;
};
PaperSize sizeOf(Paper paper);

// What the scanner took of the asked settings, as the source reports them
// after the negotiation; a field stays empty when it was not asked or the
// source does not say.
struct AppliedSettings
{
    std::optional<int> resolution;
    std::optional<ColourMode> mode;
    std::optional<PaperSource> source;
    std::optional<Paper> paper;
    bool operator==(const AppliedSettings&) const = default;
};

} // namespace app
