#include "dsm/source/choice_labels.h"

#include <algorithm>
#include <cctype>

namespace dsm {

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

std::string modeLabel(const std::string& mode)
{
    const std::string m = lower(mode);
    if (m == "color" || m == "colour")
        return "Color";
    if (m == "gray" || m == "grey" || m == "grayscale")
        return "Escala de grises";
    if (m == "lineart" || m == "binary" || m == "black & white")
        return "Blanco y negro";
    if (m == "halftone")
        return "Semitono";
    return mode;
}

bool isDuplexSource(const std::string& source)
{
    return contains(lower(source), "duplex");
}

bool isFeederSource(const std::string& source)
{
    const std::string s = lower(source);
    return contains(s, "adf") || contains(s, "feeder") || contains(s, "duplex");
}

std::string sourceLabel(const std::string& source)
{
    const std::string s = lower(source);
    if (s == "flatbed" || s == "normal")
        return "Plano";
    if (isDuplexSource(s))
        return "Alimentador (doble cara)";
    if (contains(s, "back"))
        return "Alimentador (reverso)";
    if (isFeederSource(s))
        return "Alimentador de hojas";
    return source;
}

std::string paperLabel(const std::string& key)
{
    if (key.empty())
        return "Área completa";
    if (key == "a4")
        return "A4";
    if (key == "a5")
        return "A5";
    if (key == "letter")
        return "Carta";
    if (key == "legal")
        return "Legal";
    return key;
}

} // namespace dsm
