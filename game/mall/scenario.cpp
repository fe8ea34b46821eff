/*
 * Judges a scenario's goals and limits against the game's state, shows the outcome, and reads,
 * writes and previews the conditions section of a map file. ReadConditions fills the thresholds
 * and arms the scenario; from then on Judge compares them with the live figures until Decide sets
 * the ended flag, after which DrawResult paints the pictures and texts Decide prepared.
 * PreviewScenario instead picks single fields out of the "1=" line by position, so reader, writer
 * and preview must agree on the field order. Literal descriptions are kept raw for writing, with
 * one language copied out for display.
 */
#include "game/mall/scenario.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/framework/font.h"
#include "app/framework/ini.h"
#include "app/framework/labelledpicture.h"
#include "app/framework/picture.h"
#include "app/framework/setup.h"
#include "app/framework/strings.h"
#include "app/framework/texttable.h"
#include "app/framework/tokenizer.h"
#include "app/framework/viewcamera.h"
#include "game/mall/tables.h"
#include "game/mall/vorngame.h"
#include "game/ui/services.h"

namespace {

constexpr const char* kSection = "<CONDITIONS>";

void AppendNumber(std::string& out, long long value, const char* prefix) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%lld", prefix, value);
    out += text;
}

// The UTF-8 text of the key's value, or "" for a missing key.
std::u16string IniWide(const char* key, const char16_t* fallback, int maxLen, const char* path) {
    // One unit more than maxLen, so the zero-filled buffer has room for a terminator.
    std::u16string buffer(static_cast<size_t>(maxLen) + 1, u'\0');
    ReadIniWideString(kSection, key, fallback, buffer.data(), maxLen, path);
    // Cuts the string at the first terminator; otherwise its size would stay maxLen + 1 and the
    // callers' tests for empty text would see the padding zeros.
    buffer.resize(WideLength(buffer.c_str()));
    return buffer;
}

// Field `index` of a comma-separated text ("" when there are fewer).
std::u16string WideField(const std::u16string& text, size_t index) {
    // In ",120,5000" index 1 steps past the first comma to start = 1, finds the next comma at 4
    // and returns "120".
    size_t start = 0;
    for (size_t i = 0; i < index; ++i) {
        const size_t comma = text.find(u',', start);
        if (comma == std::u16string::npos) return u"";
        start = comma + 1;
    }
    const size_t end = text.find(u',', start);
    return text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
}

int32_t WideNumber(const std::u16string& text) {
    std::string narrow;
    // The '?' replaces whatever is not ASCII; a plain cast would keep only the low byte and turn
    // U+0131 into the digit '1'.
    for (char16_t c : text) narrow += c < 128 ? static_cast<char>(c) : '?';
    return ParseTableNumber(narrow.c_str());
}

// The raw description split at its unescaped commas, each text unescaped.
std::vector<std::u16string> SplitDescription(const std::u16string& raw) {
    std::vector<std::u16string> texts(1);
    for (size_t i = 0; i < raw.size(); ++i) {
        const char16_t c = raw[i];
        // Only "\," and "\\" count as escapes; a backslash before another character or at the end
        // stays as it is. The raw text a\,b,c gives "a,b" and "c", and an empty raw text gives one
        // empty entry, not none.
        if (c == u'\\' && i + 1 < raw.size() && (raw[i + 1] == u',' || raw[i + 1] == u'\\')) {
            texts.back() += raw[++i];
        } else if (c == u',') {
            texts.emplace_back();
        } else {
            texts.back() += c;
        }
    }
    return texts;
}

} // namespace

// An index past the last text gives "", which SetLiteralDescription treats like an empty
// translation.
std::u16string DescriptionLanguage(const std::u16string& raw, size_t index) {
    std::vector<std::u16string> texts = SplitDescription(raw);
    return index < texts.size() ? std::move(texts[index]) : std::u16string();
}

// The inverse of SplitDescription: the texts "a,b" and "c" become a\,b,c. An empty list and a list
// of one empty text both give "", which splits back into one empty text.
std::u16string JoinDescriptionLanguages(const std::vector<std::u16string>& texts) {
    std::u16string raw;
    for (size_t k = 0; k < texts.size(); ++k) {
        if (k) raw += u',';
        for (char16_t c : texts[k]) {
            if (c == u',' || c == u'\\') raw += u'\\';
            raw += c;
        }
    }
    return raw;
}

std::string ScenarioUtf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        // A pair is joined into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. The ++i consumes the low half, which would otherwise be encoded again as
        // U+FFFD.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        // The ranges choose one to four bytes; U+00E9 takes the second branch and becomes C3 A9.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

Scenario::Scenario(VornGame* owner) : game(owner) {
    number = ReadSetupInt("Game Data", "scenario", 0);
}

// The dim overlay that Decide may create is stored in the game, so it is not deleted here.
Scenario::~Scenario() {
    delete resultFont;
    delete resultPicture;
}

// Takes the fields in the order WriteConditionsLine puts them out. The current cash and elapsed
// months at the end of a written line are not read here; only the preview uses them.
void Scenario::ReadConditions(Tokenizer* line) {
    NextTableField(*line); // "1="
    deadline = NextTableInt(*line);
    int32_t* thresholds[] = {&minCash,     &targetCash, &minRating,   &targetRating,
                             &targetCrime, &maxCrime,   &minVisitors, &targetVisitors};
    for (int32_t* t : thresholds) *t = NextTableInt(*line);
    const int32_t cash = NextTableInt(*line);
    if (game) game->startingCash = cash;
    armed = 1;
}

// Every number brings its own leading comma, so field 0 of the value is empty, the deadline is
// field 1, the thresholds 2 to 9, the starting cash 10, the current cash 11 and the elapsed months
// 12. PreviewScenario depends on these positions, and on the value starting with a comma and not
// with '0'.
void Scenario::WriteConditionsLine(std::string& out) const {
    out += "1=";
    for (int32_t v : {deadline, minCash, targetCash, minRating, targetRating, targetCrime, maxCrime,
                      minVisitors, targetVisitors})
        AppendNumber(out, v, ",");
    int32_t cash = 0, months = 0;
    if (game) {
        AppendNumber(out, game->startingCash, ",");
        cash = game->blocks.finance.cash;
        // Months since the start: from month 3 of one year to month 5 of the next is 12 - 3 + 5 =
        // 14.
        months = static_cast<int16_t>((game->year - game->startYear) * 12 - game->startMonth +
                                      game->month);
    } else {
        out += ",0";
    }
    AppendNumber(out, cash, ",");
    AppendNumber(out, months, ",");
    out += "\n";
}

void Scenario::WriteConditions(std::string& out) const {
    out += kSection;
    out += "\n";
    WriteConditionsLine(out);
    out += "2=";
    // With an id of -1 neither branch runs and the "2=" value stays empty. A literal goes out raw,
    // escapes and all languages included.
    if (descriptionTextId > 0) {
        AppendNumber(out, descriptionTextId, "");
    } else if (descriptionTextId == 0) {
        out += ScenarioUtf8(literalDescription_);
    }
    out += "\n";
}

bool Scenario::LoadMap() {
    if (!game || !game->mapFiles || filePath.empty()) return false;
    return game->mapFiles->LoadMapFile(0, filePath.c_str());
}

bool Scenario::SaveMap(const char16_t* path) {
    if (!path || !game || !game->mapFiles) return false;
    // The path is stored before writing, so a later LoadMap uses it even when the write reports
    // failure.
    filePath = path;
    return game->mapFiles->WriteMapFile(0, filePath.c_str());
}

// The public description pointer refers to the buffer of shownDescription_, so it has to be set
// again whenever that string changes and is valid only as long as this scenario lives.
void Scenario::SetLiteralDescription(const std::u16string& raw, int32_t languageColumn) {
    literalDescription_ = raw;
    const std::u16string first = DescriptionLanguage(raw, 0);
    const std::u16string chosen =
        languageColumn > 0 ? DescriptionLanguage(raw, static_cast<size_t>(languageColumn)) : first;
    shownDescription_ = chosen.empty() ? first : chosen;
    description = shownDescription_.c_str();
    descriptionOwned = 1;
    descriptionTextId = 0;
}

void Scenario::ReadDescription(const std::string& value) {
    const int32_t id = ParseTableNumber(value.c_str());
    if (id != 0) {
        SetDescriptionText(id);
        return;
    }
    // UTF-16 never needs more units than UTF-8 has bytes, so value.size() + 1 units are enough for
    // any input; the resize then trims to the converted length.
    std::u16string raw(value.size() + 1, u'\0');
    raw.resize(Utf8ToUtf16(value.data(), value.size(), raw.data(), raw.size()));
    SetLiteralDescription(raw, game ? game->language : 0);
}

std::vector<std::u16string> Scenario::DescriptionLanguages() const {
    return descriptionTextId == 0 ? SplitDescription(literalDescription_)
                                  : std::vector<std::u16string>{};
}

// Clearing shownDescription_ would leave the old description pointer stale, hence the reset to
// null before the lookup. The new pointer belongs to the text table.
void Scenario::SetDescriptionText(int32_t id) {
    literalDescription_.clear();
    shownDescription_.clear();
    descriptionOwned = 0;
    descriptionTextId = id;
    description = nullptr;
    if (game && game->texts && game->texts->Contains(static_cast<uint32_t>(id)))
        description = game->texts->Get(static_cast<uint32_t>(id));
}

// Sets ended first, which stops Judge from deciding again and lets DrawResult run. Texts missing
// from the table stay null and are skipped when drawing; reasonText is filled only for a loss.
// Without a game nothing beyond the flag and the texts changes.
void Scenario::Decide(bool won, int32_t reason) {
    ended = 1;
    const auto text = [this](int32_t id) -> const char16_t* {
        if (!game || !game->texts || !game->texts->Contains(static_cast<uint32_t>(id)))
            return nullptr;
        return game->texts->Get(static_cast<uint32_t>(id));
    };
    if (won) {
        resultText = text(83);
    } else {
        reasonText = text(reason);
        resultText = text(84);
    }
    if (!game) return;
    game->timeScale = 0.0f;
    if (MainPanelService* panel = game->mainPanel) {
        panel->CloseDialogs();
        if (MessageTickerService* ticker = panel->Ticker()) ticker->Clear();
        panel->CloseMenus(1);
        panel->ClearSelection(1);
    }
    if (!resultPicture) {
        resultPicture =
            new Picture(game, won ? "./data/images/congrats.png" : "./data/images/badluck.png", 0,
                        0, 1, nullptr, 1);
        // Centres the picture: on a screen 1024 wide, a picture of width 400 gets x = 512 - 200 =
        // 312.
        resultPicture->x = static_cast<float>(game->screenWidth / 2) - resultPicture->width * 0.5f;
        resultPicture->y =
            static_cast<float>(game->screenHeight / 2) - resultPicture->height * 0.5f;
    }
    if (!resultFont) resultFont = new Font(game, "./data/images/fonts/bigfont", 0);
    if (!game->dimOverlay)
        game->dimOverlay = new Picture(game, "./data/images/35pcblk.png", 0, 0, 1, nullptr, 1);
}

// A threshold of 0 switches its check off. The first check that applies decides, so reaching a
// single goal wins at once even if other goals are still open, and for each figure but crime and
// cash alike the limit is tested before the goal.
void Scenario::Judge() {
    if (!game || !armed || ended) return;
    const int32_t cash = game->blocks.finance.cash;
    const int32_t rating = game->blocks.rating.rating;
    const int32_t crime = game->blocks.level.crimePercent;
    const uint32_t visitors = game->blocks.population.arrivals.total;
    const uint32_t minV = static_cast<uint32_t>(minVisitors);
    const uint32_t targetV = static_cast<uint32_t>(targetVisitors);

    if (minCash && cash < minCash) return Decide(false, 85);
    if (targetCash && cash >= targetCash) return Decide(true, 0);
    if (minRating && rating < minRating) return Decide(false, 86);
    if (targetRating && rating >= targetRating) return Decide(true, 0);
    if (maxCrime && crime > maxCrime) return Decide(false, 87);
    if (targetCrime && crime <= targetCrime) return Decide(true, 0);
    if (minVisitors && visitors < minV) return Decide(false, 88);
    if (targetVisitors && visitors >= targetV) return Decide(true, 0);

    // Year 10, month 12 gives 120 and year 11, month 1 gives 121, so a deadline of 120 still lets
    // that twelfth month be played out.
    const int32_t monthNumber = game->year * 12 + game->month - 12;
    if (deadline == 0 || monthNumber <= deadline) return;
    // A goal already reached has returned above, so any goal set is unmet here and loses. The win
    // at the end is left for scenarios that have limits but no goals.
    if (targetCash && cash < targetCash) return Decide(false, 89);
    if (targetRating && rating < targetRating) return Decide(false, 90);
    if (targetCrime && crime > targetCrime) return Decide(false, 91);
    if (targetVisitors && visitors < targetV) return Decide(false, 92);
    Decide(true, 0);
}

void Scenario::DrawResult() {
    if (!ended || !game || !game->camera || !game->camera->camera) return;
    Camera* view = game->camera->camera;
    const int32_t w = game->screenWidth, h = game->screenHeight;
    if (game->dimOverlay) game->dimOverlay->Draw(view, 0.0f, 0.0f);
    if (resultPicture) resultPicture->Draw(view, 0.0f, 0.0f);
    const float centre = static_cast<float>(w / 2);
    if (resultFont && resultText)
        resultFont->DrawText(resultText, 0.0f, static_cast<float>(h / 4 + h / 2), 0, 2, centre, 0,
                             nullptr);
    if (resultFont && reasonText) {
        const float box[4] = {static_cast<float>(w / 6), static_cast<float>(h / 6),
                              static_cast<float>((w / 6) * 4), static_cast<float>(h / 6)};
        resultFont->DrawText(reasonText, 0.0f, 0.0f, 0, 2, centre, 0, box);
    }
    if (game->mainFont && game->texts && game->texts->Contains(180))
        game->mainFont->DrawText(game->texts->Get(180), 0.0f, static_cast<float>(h / 10), 0, 2,
                                 centre, 0, nullptr);
}

ScenarioPreview::~ScenarioPreview() {
    Drop();
    delete description;
}

// The picture was captioned with the scenario's text, so it is hidden before the scenario goes. It
// stays allocated until the next load screen preview or the destructor replaces or deletes it.
void ScenarioPreview::Drop() {
    if (description) description->shown = 0;
    delete scenario;
    scenario = nullptr;
    delete timeBar;
    timeBar = nullptr;
    timeBarWidth = 0.0f;
    moneyText.clear();
}

void PreviewScenario(VornGame* game, ScenarioPreview& preview, const char16_t* path,
                     const char* baseFolder, bool loadScreenOpen) {
    const std::string narrow = ScenarioUtf8(path ? path : u"");
    std::string file = narrow;
    if (baseFolder && *baseFolder && !narrow.empty() && narrow[0] != '/')
        file = std::string(baseFolder) + "/" + narrow;
    // A path without a dot is not opened and counts as having no conditions, just like a file that
    // lacks the "1" key.
    const std::u16string line1 =
        narrow.find('.') == std::string::npos ? u"0" : IniWide("1", u"0", 256, file.c_str());
    if (line1.empty() || line1[0] == u'0') {
        preview.scenarioFlag = 1;
        preview.Drop();
        return;
    }
    if (!preview.scenario) preview.scenario = new Scenario(game);
    Scenario* scenario = preview.scenario;
    // The path cannot be null here: a null path has no dot and has already returned above.
    scenario->filePath = path;
    if (loadScreenOpen) preview.scenarioFlag = 1;

    int32_t deadline = 0;
    float width = 0.0f;
    if (loadScreenOpen) {
        deadline = WideNumber(WideField(line1, 1));
        preview.moneyText = u"$" + WideField(line1, 11);
        const int32_t months = WideNumber(WideField(line1, 12));
        // The full bar is 76 wide: 30 of 120 months give 30 * 76 / 120 = 19. The test for 0 avoids
        // a division by zero when there is no deadline.
        width = deadline ? static_cast<float>(months) * 76.0f / static_cast<float>(deadline) : 0.0f;
    }
    // Outside the load screen deadline is still 0, so a bar left from an earlier preview is
    // deleted.
    if (preview.scenarioFlag && deadline && width != 0.0f) {
        if (!preview.timeBar)
            preview.timeBar =
                new Picture(game, "./data/images/load/timebar.png", 0, 0, 1, nullptr, 0);
        for (PictureTile* tile = preview.timeBar->tiles; tile; tile = tile->next)
            tile->width = width;
        preview.timeBarWidth = width;
    } else {
        delete preview.timeBar;
        preview.timeBar = nullptr;
        preview.timeBarWidth = 0.0f;
    }

    const int32_t id = ReadIniInt(kSection, "2", 0, 300, file.c_str());
    if (id == 0) {
        scenario->SetLiteralDescription(IniWide("2", u"", 299, file.c_str()),
                                        game ? game->language : 0);
    } else {
        scenario->SetDescriptionText(id);
    }

    if (loadScreenOpen) {
        static const char* const kPictures[] = {
            "./data/images/load/scenario.png", "./data/images/load/scenario1.png",
            "./data/images/load/scenario2.png", "./data/images/load/scenario3.png"};
        const int32_t level = game ? game->levelNumber : 0;
        delete preview.description;
        // Levels 1 to 3 have their own picture; other numbers, or no game, fall back to entry 0.
        preview.description = new LabelledPicture(
            game, kPictures[level >= 1 && level <= 3 ? level : 0], scenario->description, 0, 0,
            "./data/images/fonts/msgfont", 1, nullptr, 0);
        preview.description->SetCaptionLayout(0.0f, 0.0f, 0);
        preview.description->shown = 1;
    }
}
