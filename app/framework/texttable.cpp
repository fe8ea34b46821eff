/*
 * Fills a map of texts by id from comma-separated lines of an INI-style file and adds texts made
 * at run time to the same map. Both ways take the file's line from ReadTextLine and one language's
 * field from SelectTextColumn. A run-time text gets its id by counting up the game's
 * dynamicTextCount, so the caller has to read that count before the next registration moves it.
 */
#include "app/framework/texttable.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "app/framework/gamebase.h"
#include "app/framework/ini.h"
#include "app/framework/strings.h"

namespace {

constexpr int kLineLength = 1024;
// Returned by the INI reader for a missing key; no file line can hold it.
constexpr char16_t kMissing[] = {0xFFFF, 0};

// Reads the line of `id` in `section`; false when there is none. The key
// carries the '=' so that id 5 never takes the line of id 50.
bool ReadTextLine(const IniText& file, const char* section, int64_t id, char16_t* out) {
    // Fits the longest 64-bit number, 20 characters with its sign, then the '=' and the
    // terminator.
    char key[24];
    std::snprintf(key, sizeof key, "%lld=", static_cast<long long>(id));
    ReadIniWideString(section, key, kMissing, out, kLineLength, file);
    return !(out[0] == kMissing[0] && out[1] == 0);
}

} // namespace

void SelectTextColumn(const char16_t* line, int32_t column, char16_t* out, size_t outSize) {
    if (!out || outSize == 0) return;
    out[0] = 0;
    if (!line) return;
    const char16_t* start = line;
    // With "Yes,Ja,Oui", column 1 moves start to "Ja" and column 5 stops at "Oui".
    for (int32_t i = 0; i < column; ++i) {
        const char16_t* comma = start;
        while (*comma && *comma != u',') ++comma;
        if (!*comma) break; // fewer columns: the last one
        start = comma + 1;
    }
    size_t n = 0;
    while (start[n] && start[n] != u',' && n + 1 < outSize) {
        out[n] = start[n];
        ++n;
    }
    out[n] = 0;
}

void LocalizedTextTable::LoadStatic(const char* path, int32_t language) {
    LoadStatic(IniText::FromFile(path), language);
}

void LocalizedTextTable::LoadStatic(const IniText& file, int32_t language) {
    char16_t line[kLineLength];
    char16_t text[kLineLength];
    // The counter has 64 bits because a 32-bit one could not exceed UINT32_MAX, and the condition
    // would always hold.
    for (int64_t id = 0; id <= UINT32_MAX; ++id) {
        if (!ReadTextLine(file, "[Static]", id, line)) break;
        SelectTextColumn(line, language, text, kLineLength);
        // Insert keeps an existing text, so loading into a filled table only adds the ids that are
        // still free.
        Insert(static_cast<uint32_t>(id), text);
    }
}

const char16_t* LocalizedTextTable::Get(uint32_t id) const {
    auto it = texts.find(id);
    // The pointer leads into the map's own string: other insertions and erasures leave it valid,
    // erasing this id does not.
    return it == texts.end() ? u"" : it->second.c_str();
}

bool LocalizedTextTable::Insert(uint32_t id, const char16_t* text) {
    return texts.emplace(id, text ? text : u"").second;
}

void LocalizedTextTable::ClearDynamic(GameBase& game) {
    game.dynamicTextCount = 0;
    texts.erase(texts.upper_bound(static_cast<uint32_t>(game.lastStaticTextId)), texts.end());
}

namespace {

// The file in memory when given, else game.textFile read at its first use.
void Register(GameBase* game, const char* text, const IniText* given) {
    if (!game || !game->texts) return;
    std::optional<IniText> read;
    // The copy read here lasts for one call, so each registration that needs the file reads it
    // again unless the caller passes it in.
    const auto file = [&]() -> const IniText& {
        if (given) return *given;
        if (!read) read = IniText::FromFile(game->textFile);
        return *read;
    };
    if (!text) text = "";
    char16_t wide[kLineLength];
    Utf8ToUtf16(text, std::strlen(text), wide, kLineLength);
    size_t len = WideLength(wide);
    while (len > 0 && (wide[len - 1] == u' ' || wide[len - 1] == u'\t' || wide[len - 1] == u',')) {
        wide[--len] = 0;
    }

    // With lastStaticTextId 10000 the first text gets id 10001. Its previous id, 10000, is no
    // dynamic text, so the comparison below is skipped for it.
    if (game->dynamicTextCount == 0) game->dynamicTextCount = game->lastStaticTextId;
    const int32_t previous = game->dynamicTextCount++;
    char16_t line[kLineLength];
    char16_t english[kLineLength];

    if (game->dynamicTextCount != game->lastStaticTextId + 1) {
        // The same text as the previous registration shares its id. Without a
        // file entry the previous text itself is compared.
        if (ReadTextLine(file(), "[Dynamic]", previous, line)) {
            // The table may hold a translation under the previous id, so the new text is compared
            // with column 0 of the file instead.
            SelectTextColumn(line, 0, english, kLineLength);
            if (std::u16string_view(english) == std::u16string_view(wide)) {
                // Giving the number back leaves dynamicTextCount at the shared id, which is where
                // the caller looks.
                --game->dynamicTextCount;
                return;
            }
        } else if (game->texts->Contains(static_cast<uint32_t>(previous)) &&
                   std::u16string_view(game->texts->Get(static_cast<uint32_t>(previous))) ==
                       std::u16string_view(wide)) {
            --game->dynamicTextCount;
            return;
        }
    }

    const uint32_t id = static_cast<uint32_t>(game->dynamicTextCount);
    if (game->language != 0 && ReadTextLine(file(), "[Dynamic]", id, line)) {
        char16_t translated[kLineLength];
        SelectTextColumn(line, game->language, translated, kLineLength);
        game->texts->Insert(id, translated);
    } else {
        game->texts->Insert(id, wide);
    }
}

} // namespace

void RegisterDynamicText(GameBase* game, const char* text) { Register(game, text, nullptr); }

void RegisterDynamicText(GameBase* game, const char* text, const IniText& file) {
    Register(game, text, &file);
}
