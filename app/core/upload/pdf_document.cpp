#include "app/core/upload/pdf_document.h"

#include "app/core/files/atomic_file.h"
#include "app/core/files/file_system.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace app::upload {
namespace {

int be16(std::string_view bytes, std::size_t at)
{
    return (static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]);
}

// PDF numbers in points, plain decimal with a '.', whatever the locale.
std::string points(double value)
{
    const long long hundredths = static_cast<long long>(value * 100 + 0.5);
    std::string text = std::to_string(hundredths / 100) + ".";
    const long long rest = hundredths % 100;
    return text + (rest < 10 ? "0" : "") + std::to_string(rest);
}

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

class PdfWriter
{
public:
    explicit PdfWriter(const std::string& path) : m_path(path)
    {
        m_file.reset(openFileStream(path, "wb"));
        if (!m_file)
            throw std::runtime_error("Unable to write to " + path + ": " + std::strerror(errno));
    }

    void write(std::string_view bytes)
    {
        if (!bytes.empty() &&
            std::fwrite(bytes.data(), 1, bytes.size(), m_file.get()) != bytes.size())
            throw std::runtime_error("Unable to write to " + m_path + ": " + std::strerror(errno));
        m_offset += bytes.size();
    }

    // Starts object `number` (numbered in the order they are written, from 1).
    void beginObject(int number)
    {
        if (static_cast<std::size_t>(number) != m_offsets.size() + 1)
            throw std::logic_error("PDF objects out of order");
        m_offsets.push_back(m_offset);
        write(std::to_string(number) + " 0 obj\n");
    }

    void finish(int root)
    {
        const std::size_t xref = m_offset;
        std::string table =
            "xref\n0 " + std::to_string(m_offsets.size() + 1) + "\n0000000000 65535 f \n";
        for (const std::size_t offset : m_offsets) {
            char line[24];
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
            table += line;
        }
        write(table + "trailer\n<< /Size " + std::to_string(m_offsets.size() + 1) + " /Root " +
              std::to_string(root) + " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
        if (std::fflush(m_file.get()) != 0 || std::fclose(m_file.release()) != 0)
            throw std::runtime_error("Unable to write to " + m_path + ": " + std::strerror(errno));
    }

private:
    std::string m_path;
    std::unique_ptr<std::FILE, FileCloser> m_file;
    std::size_t m_offset = 0;
    std::vector<std::size_t> m_offsets;
};

} // namespace

std::optional<JpegFacts> readJpegFacts(std::string_view bytes)
{
    if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
        static_cast<unsigned char>(bytes[1]) != 0xD8)
        return std::nullopt;
    JpegFacts facts;
    std::size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) != 0xFF)
            return std::nullopt;
        const int marker = static_cast<unsigned char>(bytes[at + 1]);
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        const std::size_t length = static_cast<std::size_t>(be16(bytes, at + 2));
        if (length < 2 || at + 2 + length > bytes.size())
            return std::nullopt;
        const std::string_view segment = bytes.substr(at + 4, length - 2);
        if (marker == 0xE0 && segment.size() >= 12 &&
            segment.substr(0, 5) == std::string_view("JFIF\0", 5)) {
            const int unit = static_cast<unsigned char>(segment[7]);
            const int x = be16(segment, 8), y = be16(segment, 10);
            const double perInch = unit == 1 ? 1.0 : unit == 2 ? 2.54 : 0.0;
            facts.xDpi = x * perInch;
            facts.yDpi = y * perInch;
        }
        // Baseline, extended, progressive and lossless frames (not DHT, JPG, DAC).
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            if (segment.size() < 6)
                return std::nullopt;
            facts.height = be16(segment, 1);
            facts.width = be16(segment, 3);
            facts.components = static_cast<unsigned char>(segment[5]);
            if (facts.width <= 0 || facts.height <= 0 ||
                (facts.components != 1 && facts.components != 3))
                return std::nullopt;
            return facts;
        }
        at += 2 + length;
    }
    return std::nullopt;
}

void writePdf(const std::vector<std::string>& pages, const std::string& path, double fallbackDpi)
{
    // Objects: 1 catalog, 2 page tree, then per page: page, contents, image.
    const int count = static_cast<int>(pages.size());
    try {
        PdfWriter pdf(path);
        // The binary comment line tells transfer programs the file is binary.
        pdf.write("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
        pdf.beginObject(1);
        pdf.write("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
        pdf.beginObject(2);
        std::string kids;
        for (int i = 0; i < count; ++i)
            kids += (i ? " " : "") + std::to_string(3 + 3 * i) + " 0 R";
        pdf.write("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) +
                  " >>\nendobj\n");
        for (int i = 0; i < count; ++i) {
            const std::string& page = pages[static_cast<std::size_t>(i)];
            std::string bytes, reason;
            if (!readRegularFile(page, bytes, nullptr, &reason))
                throw std::runtime_error("Unable to read " + page + ": " + reason);
            const auto facts = readJpegFacts(bytes);
            if (!facts)
                throw std::runtime_error(page + " is not a JPEG page");
            const double xDpi = facts->xDpi > 0 ? facts->xDpi : fallbackDpi;
            const double yDpi = facts->yDpi > 0 ? facts->yDpi : fallbackDpi;
            const std::string width = points(facts->width * 72.0 / xDpi);
            const std::string height = points(facts->height * 72.0 / yDpi);
            const int pageObject = 3 + 3 * i;
            const std::string image = "Im" + std::to_string(i);
            pdf.beginObject(pageObject);
            pdf.write("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + width + " " + height +
                      "] /Resources << /XObject << /" + image + " " +
                      std::to_string(pageObject + 2) + " 0 R >> >> /Contents " +
                      std::to_string(pageObject + 1) + " 0 R >>\nendobj\n");
            const std::string draw =
                "q " + width + " 0 0 " + height + " 0 0 cm /" + image + " Do Q\n";
            pdf.beginObject(pageObject + 1);
            pdf.write("<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw +
                      "endstream\nendobj\n");
            pdf.beginObject(pageObject + 2);
            pdf.write("<< /Type /XObject /Subtype /Image /Width " + std::to_string(facts->width) +
                      " /Height " + std::to_string(facts->height) + " /ColorSpace " +
                      (facts->components == 1 ? "/DeviceGray" : "/DeviceRGB") +
                      " /BitsPerComponent 8 /Filter /DCTDecode /Length " +
                      std::to_string(bytes.size()) + " >>\nstream\n");
            pdf.write(bytes);
            pdf.write("\nendstream\nendobj\n");
        }
        pdf.finish(1);
    } catch (...) {
        deleteFile(path);
        throw;
    }
}

} // namespace app::upload
