// A scenario: a map file whose conditions section sets a deadline, up to
// eight goals and limits on cash, rating, crime and visitors, the starting
// cash and a description. The active scenario is judged every frame; the
// previewed one is built from a file for the chooser and the load screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "game/mall/services.h"

class Font;
class LabelledPicture;
class Picture;
class Tokenizer;
class VornGame;

class Scenario : public ScenarioService {
public:
    explicit Scenario(VornGame* game);
    ~Scenario() override;
    Scenario(const Scenario&) = delete;
    Scenario& operator=(const Scenario&) = delete;

    bool Running() const override { return armed != 0; }
    bool HasResult() const override { return ended != 0; }
    void Judge() override;
    void DrawResult() override;

    // The "1=" line: deadline, the eight thresholds and the starting cash.
    void ReadConditions(Tokenizer* line);
    // The section line, the "1=" line and the "2=" line.
    void WriteConditions(std::string& out) const;
    void WriteConditionsLine(std::string& out) const;
    // Through the game's map files; false without them or on failure.
    bool LoadMap();
    bool SaveMap(const char16_t* path);

    // A literal description: `raw` holds the texts of all languages separated
    // by commas and is written back whole; the shown one is the game's
    // language column, or the first text when that one is empty. Inside one
    // language's text "\," stands for a comma and "\\" for a backslash.
    void SetLiteralDescription(const std::u16string& raw, int32_t languageColumn);
    // The "2=" value of a conditions section (without "2="): a text id, or a
    // literal description in UTF-8 shown in the game's language.
    void ReadDescription(const std::string& value);
    // Every language's text of a literal description, unescaped.
    std::vector<std::u16string> DescriptionLanguages() const;
    // A description from the text table (null when the table lacks the id).
    void SetDescriptionText(int32_t id);

    int32_t ended = 0;
    const char16_t* resultText = nullptr;
    const char16_t* reasonText = nullptr;
    int32_t minCash = 0;
    int32_t targetCash = 0;
    int32_t minRating = 0;
    int32_t targetRating = 0;
    int32_t targetCrime = 0;
    int32_t maxCrime = 0;
    int32_t minVisitors = 0;
    int32_t targetVisitors = 0;
    Font* resultFont = nullptr;
    Picture* resultPicture = nullptr;
    VornGame* game = nullptr;
    int32_t armed = 0;
    int32_t descriptionOwned = 0;
    const char16_t* description = nullptr;
    // The text id of the description, 0 for a literal one, -1 for none.
    int32_t descriptionTextId = -1;
    int32_t number = 0;
    std::u16string filePath;
    int32_t deadline = 0;

private:
    void Decide(bool won, int32_t reason);
    std::u16string literalDescription_; // every language, as read
    std::u16string shownDescription_;
};

// What the chooser and the load screen show of a previewed scenario.
struct ScenarioPreview {
    ~ScenarioPreview();
    // Deletes the scenario, time bar and money text; hides the description.
    void Drop();
    Scenario* scenario = nullptr;
    // The level's scenario picture captioned with the description (load
    // screen only); replaced on every preview, deleted with the holder.
    LabelledPicture* description = nullptr;
    Picture* timeBar = nullptr;
    float timeBarWidth = 0.0f;
    std::u16string moneyText;
    // Set when the preview is of a saved game (the load screen).
    int32_t scenarioFlag = 0;
};

// Builds, refreshes or drops the preview for a map file. Relative paths are
// read inside `baseFolder` (the file browser's folder; null or "" for the
// current one). `loadScreenOpen` gives the saved game's time bar and money.
void PreviewScenario(VornGame* game, ScenarioPreview& preview, const char16_t* path,
                     const char* baseFolder, bool loadScreenOpen);

// UTF-16 to UTF-8 (unpaired surrogates become U+FFFD).
// A literal description's language texts: commas separate them; a comma or
// backslash inside one text is written "\," or "\\".
std::u16string DescriptionLanguage(const std::u16string& raw, size_t index);
std::u16string JoinDescriptionLanguages(const std::vector<std::u16string>& texts);
std::string ScenarioUtf8(const std::u16string& text);

// The numbered list of scenario files in "./data/setup.bin": entries whose
// file has gone are removed with their companions, the rest renumbered
// without gaps, new "sc*.kxs" files appended; the thumbnails (owned by the
// caller, one per entry, null where none was made) are made anew. The
// previewed scenario's number follows its entry. Returns the new total.
int32_t RefreshScenarioList(VornGame* game, Scenario* preview, std::vector<Picture*>& thumbnails);

// The path of the previewed scenario's entry in out (256 characters), or
// null after dropping the preview when no file is there.
char16_t* SelectScenarioFile(ScenarioPreview& preview, char16_t* out);

// The 1-based level whose "Level Data" key the world path contains (the last
// that does); 1 when none. With a map file the path is the line after its
// "<WORLD>" line among the first ten lines.
int32_t FindWorldLevelIndex(VornGame* game, const char* worldPath);
int32_t FindWorldLevelIndexOfFile(VornGame* game, const char16_t* mapFile);
