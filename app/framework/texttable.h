// The game's texts by id, in the chosen language column, from the INI-style
// text file: section "[Static]" holds ids 0 upward, "[Dynamic]" the
// translations of the texts the program makes at run time (ids from 10000).
// Each line is "id=" followed by the texts of all languages, separated by
// commas, English first.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class GameBase;
struct IniText;

class LocalizedTextTable {
public:
    // Reads ids 0, 1, 2, ... of "[Static]" until the first missing one; each
    // text is the line's column `language`, or its last column when it has
    // fewer. A missing file or section leaves the table empty.
    void LoadStatic(const char* path, int32_t language);
    // The same from the file's text in memory.
    void LoadStatic(const IniText& file, int32_t language);
    // The text, or an empty text for an id not in the table.
    const char16_t* Get(uint32_t id) const;
    // Stores a copy under the id unless the id already has a text; true when stored.
    bool Insert(uint32_t id, const char16_t* text);
    void Erase(uint32_t id) { texts.erase(id); }
    bool Contains(uint32_t id) const { return texts.count(id) != 0; }
    size_t Size() const { return texts.size(); }
    // Removes the dynamic texts (ids above the game's lastStaticTextId) and
    // restarts the game's dynamic ids.
    void ClearDynamic(GameBase& game);

private:
    std::map<uint32_t, std::u16string> texts;
};

// The field `column` of a comma-separated line (counting from 0), or its last
// field when it has fewer; written into out (outSize characters).
void SelectTextColumn(const char16_t* line, int32_t column, char16_t* out, size_t outSize);

// Gives a text made at run time a dynamic id and puts its translation into the
// game's text table; the caller reads it back under game.dynamicTextCount.
// Consecutive registrations of one text share an id.
void RegisterDynamicText(GameBase* game, const char* text);
// The same with the text file (game.textFile) already in memory.
void RegisterDynamicText(GameBase* game, const char* text, const IniText& file);
