// Names of the cases of a parameterised suite, made from the case itself: readable in the test
// list, the same in every build (never the parameter's bytes), and of the letters, digits and '_'
// that GoogleTest takes in a name.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// The words of text (its runs of letters and digits) joined, each begun with a capital, cut to
// 60 characters: "on enter, one only" is "OnEnterOneOnly". "Empty" when text has no word.
inline std::string caseName(std::string_view text) {
    std::string name;
    bool wordStart = true;
    for (const char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            wordStart = true;
            continue;
        }
        name += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        wordStart = false;
        if (name.size() == 60)
            break;
    }
    return name.empty() ? "Empty" : name;
}

// A name generator for the rows of a table of cases (the suite's ValuesIn(table)): caseName of
// what(row), and where rows would share a name, the second and later get _2, _3, ... in the
// order of the table.
template <typename Case, size_t N, typename What>
auto caseNames(const Case (&table)[N], What what) {
    std::vector<std::string> names;
    std::map<std::string, int> uses;
    for (const Case& row : table) {
        std::string name = caseName(what(row));
        const int use = ++uses[name];
        names.push_back(use > 1 ? name + "_" + std::to_string(use) : name);
    }
    return [names](const ::testing::TestParamInfo<Case>& info) { return names.at(info.index); };
}

} // namespace testsupport
