#include "app/core/files/FileWorks.h"

#include <algorithm>

namespace app {
namespace {

char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool globMatches(const char* mask, const char* name)
{
    // Iterative "*"/"?" matching with one backtrack point: linear in practice,
    // no recursion on hostile masks or names.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*mask == '*') {
            star = mask++;
            resume = name;
        } else if (*mask == '?' || (*mask && upper(*mask) == upper(*name))) {
            ++mask;
            ++name;
        } else if (star) {
            mask = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*mask == '*')
        ++mask;
    return *mask == '\0';
}

} // namespace

bool maskMatches(const std::string& mask, const std::string& name)
{
    if (mask == "*.*" || mask == "*")
        return true;
    return globMatches(mask.c_str(), name.c_str());
}

bool nameLess(const std::string& a, const std::string& b)
{
    const auto byUpper = [](char x, char y) {
        return static_cast<unsigned char>(upper(x)) < static_cast<unsigned char>(upper(y));
    };
    if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), byUpper))
        return true;
    if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), byUpper))
        return false;
    return a < b;
}

} // namespace app
