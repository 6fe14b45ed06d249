// Message catalogues for the tests, without any tool: a UTF-8 catalogue file written from pairs
// of texts, and one put in force for a text domain within the test process.
#pragma once

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <libintl.h>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// A UTF-8 message catalogue holding the given translations (original, translation).
inline void writeCatalogue(const std::string& path,
                           std::vector<std::pair<std::string, std::string>> entries) {
    entries.insert(entries.begin(), {"", "Content-Type: text/plain; charset=UTF-8\n"});
    std::sort(entries.begin(), entries.end());
    const uint32_t n = static_cast<uint32_t>(entries.size());
    const uint32_t originals = 28, translations = originals + 8 * n;
    uint32_t offset = translations + 8 * n;
    std::vector<uint32_t> header = {0x950412de, 0, n, originals, translations, 0, 0};
    std::vector<uint32_t> tables;
    std::string strings;
    for (int pass = 0; pass < 2; pass++) {
        for (const auto& entry : entries) {
            const std::string& text = pass == 0 ? entry.first : entry.second;
            tables.push_back(static_cast<uint32_t>(text.size()));
            tables.push_back(offset);
            strings += text;
            strings += '\0';
            offset += static_cast<uint32_t>(text.size() + 1);
        }
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), 4 * header.size());
    out.write(reinterpret_cast<const char*>(tables.data()), 4 * tables.size());
    out.write(strings.data(), static_cast<std::streamsize>(strings.size()));
}

// The translations as the domain's catalogue under directory, in force with the messages'
// locale C.UTF-8 (LANGUAGE unset) and in UTF-8 for the object's lifetime; then the domain's
// directory and codeset, the locale and LANGUAGE are as they were.
class CatalogueInForce {
  public:
    CatalogueInForce(const std::string& directory, const char* domain,
                     const std::vector<std::pair<std::string, std::string>>& entries)
        : domain_(domain) {
        const std::string messages = directory + "/C.UTF-8/LC_MESSAGES";
        std::error_code ignored;
        std::filesystem::create_directories(messages, ignored);
        writeCatalogue(messages + "/" + domain + ".mo", entries);
        if (const char* bound = bindtextdomain(domain, nullptr))
            boundBefore_ = bound;
        if (const char* codeset = bind_textdomain_codeset(domain, nullptr))
            codesetBefore_ = codeset;
        if (const char* locale = setlocale(LC_MESSAGES, nullptr))
            localeBefore_ = locale;
        if (const char* language = getenv("LANGUAGE")) {
            languageBefore_ = language;
            hadLanguage_ = true;
        }
        unsetenv("LANGUAGE");
        bindtextdomain(domain, directory.c_str());
        // As the program binds it: the texts stay UTF-8 whatever the character type's locale.
        bind_textdomain_codeset(domain, "UTF-8");
        ok_ = setlocale(LC_MESSAGES, "C.UTF-8") != nullptr;
    }
    ~CatalogueInForce() {
        if (!boundBefore_.empty())
            bindtextdomain(domain_.c_str(), boundBefore_.c_str());
        bind_textdomain_codeset(domain_.c_str(),
                                codesetBefore_.empty() ? nullptr : codesetBefore_.c_str());
        setlocale(LC_MESSAGES, localeBefore_.c_str());
        if (hadLanguage_)
            setenv("LANGUAGE", languageBefore_.c_str(), 1);
    }
    CatalogueInForce(const CatalogueInForce&) = delete;
    CatalogueInForce& operator=(const CatalogueInForce&) = delete;
    bool ok() const { return ok_; }

  private:
    std::string domain_;
    std::string boundBefore_;
    std::string codesetBefore_;
    std::string localeBefore_ = "C";
    std::string languageBefore_;
    bool hadLanguage_ = false;
    bool ok_ = false;
};

} // namespace testsupport
