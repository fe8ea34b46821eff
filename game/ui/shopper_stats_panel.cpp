/*
 * Shows the visitor statistics as bar charts by age group, wealth and transport, with a row of
 * totals below. The handlers choose a measure and a period; Draw recomputes the bar lengths only
 * while dirty is set, whereas the totals are read afresh at each drawing. Recompute picks the
 * counters, lets a GroupChart per group find its values and largest value, and only then scales
 * the bars. A further button selects a celebrity and moves the view to its storey.
 */
#include "game/ui/shopper_stats_panel.h"

#include <algorithm>
#include <cstring>

#include "app/framework/button.h"
#include "app/framework/font.h"
#include "app/framework/picture.h"
#include "app/framework/strings.h"
#include "game/mall/blocks.h"
#include "game/mall/mallblock.h"
#include "game/mall/vorngame.h"
#include "game/people/services.h"

namespace {

constexpr const char* kPicture = "./data/images/panels/shoppers/shoprs.png";
constexpr const char* kBar = "./data/images/panels/shoppers/bar.png";
// Only the bar picture's first two tiles are drawn; the rest have no width.
constexpr int32_t kDrawnTiles = 2;
// Bounds the constructor's walk over the tile list, which also ends early if the list is shorter.
constexpr int32_t kAllTiles = 8;

std::vector<ButtonSpec> ShopperButtons() {
    return {{ShopperListPanel::OnClose, 97, 0},         {ShopperListPanel::OnShowVisits, 101, 0},
            {ShopperListPanel::OnShowMood, 102, 0},     {ShopperListPanel::OnShowArrivals, 103, 0},
            {ShopperListPanel::OnShowSpending, 104, 0}, {ShopperListPanel::OnAllTime, 100, 0},
            {ShopperListPanel::OnThisYear, 99, 0},      {ShopperListPanel::OnThisMonth, 98, 0},
            {ShopperListPanel::OnFindCelebrity, 186, 0}};
}

ShopperListPanel* Of(Button* button) { return ParentPanel<ShopperListPanel>(button); }

// Takes the field as a pointer to member, so the measure and period handlers share one path.
void Set(Button* button, int32_t ShopperListPanel::*field, int32_t value) {
    SetPanelChoice(button, field, value);
}

// The counters of one period: by age group (8), wealth (4) and transport (4).
struct PeriodRows {
    const int16_t* age;
    const int16_t* wealth;
    const int16_t* transport;
};

// The rows point into the counters passed in and are valid only as long as those are. All time is
// the default case and so also serves a period outside the known values.
PeriodRows RowsOf(const ClassifiedCounts& c, int32_t period) {
    switch (period) {
    case ShopperListPanel::kThisMonth:
        return {c.byTypeMonth, c.byGroupMonth, c.byKindMonth};
    case ShopperListPanel::kThisYear:
        return {c.byTypeYear, c.byGroupYear, c.byKindYear};
    default:
        return {c.byType, c.byGroup, c.byKind};
    }
}

uint32_t TotalOf(const PeopleTally& t, int32_t period) {
    switch (period) {
    case ShopperListPanel::kThisMonth:
        // Read as unsigned, so that a 16-bit total above 32767 does not turn negative: a stored
        // -25536 counts as 40000.
        return static_cast<uint16_t>(t.totalMonth);
    case ShopperListPanel::kThisYear:
        return static_cast<uint16_t>(t.totalYear);
    default:
        return t.total;
    }
}

// One group's bars: the values (a mood without arrivals has none), their
// largest value, and the lengths once the largest of every group is known.
struct GroupChart {
    int32_t values[8] = {};
    bool present[8] = {};
    int32_t count = 0;
    int32_t largest = 0;

    // Fills the values for n entries, at most 8, the size of the arrays. The largest starts at 0,
    // so a group with only negative moods keeps 0.
    void Take(const int16_t* counts, const int16_t* arrivals, int32_t n, bool mood) {
        count = n;
        for (int32_t k = 0; k < n; ++k) {
            if (mood) {
                // The mood sum is signed, the arrivals are not.
                const int32_t people = static_cast<uint16_t>(arrivals[k]);
                // An entry without arrivals is marked absent, which also avoids dividing by 0. The
                // mood is a whole-number average: a sum of 90 over 4 people gives 22.
                present[k] = people > 0;
                values[k] = present[k] ? counts[k] / people : 0;
            } else {
                present[k] = true;
                values[k] = static_cast<uint16_t>(counts[k]);
            }
            if (present[k]) largest = std::max(largest, values[k]);
        }
    }
    // A value below zero (a mood) has an empty bar.
    void Lengths(float* out, bool drawn) const {
        // The largest value gets the full length and the others their share: with a largest of 50,
        // a value of 25 gets half of kLongestBar. Testing for a value above 0 also rules out a
        // division by 0, as the largest is then at least that value.
        for (int32_t k = 0; k < count; ++k)
            out[k] = drawn && values[k] > 0
                         ? static_cast<float>(values[k]) / largest * ShopperListPanel::kLongestBar
                         : 0.0f;
    }
};

} // namespace

ShopperListPanel::ShopperListPanel(VornGame* g)
    : MenuPanel(g, kPicture, 0, 0, ShopperButtons(), 1) {
    // Centring comes first because it settles x and y, which the bar picture below is created
    // with.
    CentreOnScreen(this, g);
    Hide();
    bar = new Picture(g, kBar, static_cast<int16_t>(x), static_cast<int16_t>(y), 1, nullptr, 0);
    PictureTile* tile = bar->tiles;
    for (int32_t k = 0; k < kAllTiles && tile; ++k, tile = tile->next)
        if (k >= kDrawnTiles) tile->width = 0;
    for (PanelChild* child = children; child; child = child->next) {
        // The celebrity button is found by a part of its name and the first match is taken.
        // Without a match the pointer stays null, and Update skips it.
        if (child->button && child->button->name && std::strstr(child->button->name, "celb")) {
            celebrityButton = child->button;
            break;
        }
    }
}

ShopperListPanel::~ShopperListPanel() { delete bar; }

void ShopperListPanel::Show() {
    visible = 1;
    // Marks the bars as out of date, so the first drawing after opening works from the current
    // counters.
    dirty = 1;
}

void ShopperListPanel::Hide() {
    visible = 0;
    dirty = 1;
}

void ShopperListPanel::Update() {
    if (celebrityButton) {
        WorldSceneService* scene = game ? game->worldScene : nullptr;
        ObjectList* celebrities = scene ? scene->People(WorldSceneService::kCelebrities) : nullptr;
        // The button works only while the celebrity list has an entry. Hovering is cleared along
        // with it, before the base update runs, so a disabled button does not stay highlighted.
        celebrityButton->enabled = celebrities && celebrities->head ? 1 : 0;
        if (!celebrityButton->enabled) celebrityButton->hovered = 0;
    }
    Panel::Update();
}

ShopperListPanel::Figures ShopperListPanel::FiguresOf(const PopulationBlock& population,
                                                      int32_t period) {
    Figures f;
    f.arrivals = TotalOf(population.arrivals, period);
    f.visits = TotalOf(population.purchases, period);
    f.spending = TotalOf(population.spending, period);
    // Whole-number spending per arrival, 0 without arrivals: 1000 over 30 arrivals gives 33.
    f.average = f.arrivals ? f.spending / f.arrivals : 0;
    return f;
}

void ShopperListPanel::Recompute() {
    // Cleared before the game is tested, so that without a game the panel shows empty bars and not
    // old ones.
    std::fill(std::begin(ageBars), std::end(ageBars), 0.0f);
    std::fill(std::begin(wealthBars), std::end(wealthBars), 0.0f);
    std::fill(std::begin(transportBars), std::end(transportBars), 0.0f);
    ageMax = wealthMax = transportMax = 0.0f;
    if (!game) return;
    const PopulationBlock& p = game->blocks.population;
    const bool mood = measure == kMood;
    // Any measure other than the three tested falls through to the purchase counters, which are
    // also what the visits figure uses.
    const ClassifiedCounts& counts = measure == kMood       ? p.arrivalExcess
                                     : measure == kArrivals ? p.arrivals.counts
                                     : measure == kSpending ? p.spending.counts
                                                            : p.purchases.counts;
    const PeriodRows rows = RowsOf(counts, period);
    // The arrivals of the same period are the divisors for the mood and have to match the rows
    // entry by entry. The other measures ignore them.
    const PeriodRows people = RowsOf(p.arrivals.counts, period);
    GroupChart age, wealth, transport;
    age.Take(rows.age, people.age, 8, mood);
    wealth.Take(rows.wealth, people.wealth, 4, mood);
    transport.Take(rows.transport, people.transport, 4, mood);
    ageMax = static_cast<float>(age.largest);
    wealthMax = static_cast<float>(wealth.largest);
    transportMax = static_cast<float>(transport.largest);
    // All three groups must have a value above 0, or no bar is drawn in any of them. Each group is
    // otherwise scaled to its own largest value, so lengths compare within a group and not between
    // groups.
    const bool drawn = age.largest > 0 && wealth.largest > 0 && transport.largest > 0;
    age.Lengths(ageBars, drawn);
    wealth.Lengths(wealthBars, drawn);
    transport.Lengths(transportBars, drawn);
}

std::vector<PanelLabel> ShopperListPanel::Labels() const {
    // Each name starts 4 pixels into its well, its baseline 6 above the
    // well's bottom; the top row is age group 0, transport kind 0, wealth 1.
    std::vector<PanelLabel> labels;
    // Rows are 22 apart and y grows upwards, so the index is reversed: group 0 lands at y + 75 +
    // 154 + 6 = y + 235 and group 7 at y + 81. These offsets have to stay in step with the bars in
    // Draw.
    for (int32_t group = 0; group < 8; ++group)
        labels.push_back({LabelText(game, panel_text::kAgeGroups + group), x + 258,
                          y + 75 + 22.0f * static_cast<float>(7 - group) + 6, 0});
    for (int32_t kind = 0; kind < 4; ++kind)
        labels.push_back({LabelText(game, panel_text::kTransportKinds + kind), x + 24,
                          y + 75 + 22.0f * static_cast<float>(3 - kind) + 6, 0});
    for (int32_t wealth = 1; wealth <= 4; ++wealth)
        labels.push_back({LabelText(game, panel_text::kWealthBands + wealth - 1), x + 24,
                          y + 163 + 22.0f * static_cast<float>(4 - wealth) + 6, 0});
    return labels;
}

void ShopperListPanel::Draw() {
    Panel::Draw();
    // A hidden panel returns before dirty is looked at, so the mark waits until the panel is
    // visible.
    if (!visible) return;
    if (dirty) Recompute();
    dirty = 0;
    Camera* camera = owner ? owner->ScreenCamera() : nullptr;
    if (Picture* active = MainPanelActivePicture(game)) {
        const float measureY[4] = {201, 161, 121, 81};
        const float periodX[3] = {134, 212, 174}; // all time, this month, this year
        // Marks the chosen measure and period with the same picture. The clamps keep an odd value
        // inside the position tables.
        active->Draw(camera, x + 172, y + measureY[std::clamp(measure, 0, 3)]);
        active->Draw(camera, x + periodX[std::clamp(period, 0, 2)], y + 26);
    }
    if (bar) {
        // One picture serves all 16 bars: each call resizes and moves it before drawing, so its
        // position and width hold only until the next call.
        auto drawBar = [&](float left, float up, float length) {
            SetLeadingTileWidths(bar, kDrawnTiles, length);
            bar->x = left;
            bar->y = up;
            bar->Draw(camera, 0, 0);
        };
        // Goes from the lowest row up, hence the reversed index: the bottom row k = 0 shows entry
        // 7 and the top row, at y + 229, shows entry 0, 6 below its label's baseline.
        for (int32_t k = 0; k < 8; ++k) drawBar(x + 254, y + 75 + 22.0f * k, ageBars[7 - k]);
        for (int32_t k = 0; k < 4; ++k) drawBar(x + 20, y + 75 + 22.0f * k, transportBars[3 - k]);
        for (int32_t k = 0; k < 4; ++k) drawBar(x + 20, y + 163 + 22.0f * k, wealthBars[3 - k]);
    }
    DrawPanelLabels(game, Labels());
    Font* font = MainPanelFont(game);
    if (!font || !game) return;
    const Figures f = FiguresOf(game->blocks.population, period);
    const struct {
        int64_t value;
        const char16_t* prefix;
        float x, y;
    } figures[] = {{f.arrivals, nullptr, 81, 267},
                   {f.visits, nullptr, 157, 267},
                   {f.average, u"$", 241, 267},
                   {f.spending, u"$", 341, 267},
                   {game->blocks.population.shoppersInMall, nullptr, 109, 48}};
    char16_t text[32];
    for (const auto& figure : figures) {
        FormatWideNumber(text, 32, static_cast<int32_t>(figure.value), figure.prefix);
        font->DrawText(text, x + figure.x, y + figure.y, 0, 1, 0, 0, nullptr);
    }
}

void ShopperListPanel::FindCelebrity() {
    if (!game) return;
    WorldSceneService* scene = game->worldScene;
    ObjectList* celebrities = scene ? scene->People(WorldSceneService::kCelebrities) : nullptr;
    // Takes the head of the list. With an empty list, or a head of another type, the earlier
    // selection stays and is used below.
    if (celebrities && celebrities->head) {
        if (auto* newest = dynamic_cast<CelebrityService*>(celebrities->head))
            game->selectedCelebrity = newest;
    }
    MallMap* map = game->map;
    CelebrityService* celebrity = game->selectedCelebrity;
    if (!map || !celebrity) return;
    // One storey a step, never more steps than there are storeys.
    for (int32_t step = 0; step < map->storeys.count; ++step) {
        // Both storeys are read again at every step, because SetViewFloor changes the view. From
        // storey 1 to storey 4 this takes three steps up, and the next pass finds them equal and
        // returns.
        const MallFloor* target = celebrity->Storey();
        MallFloor* view = map->viewFloor;
        if (!target || !view || target == view) return;
        MallFloor* next = target->storeyNumber > view->storeyNumber ? map->StoreyAbove(view)
                                                                    : map->StoreyBelow(view);
        // There is no further storey in that direction, so the view stays where it got to.
        if (!next) return;
        map->SetViewFloor(next, 0, 0);
    }
}

void ShopperListPanel::OnClose(Button* button) {
    if (ShopperListPanel* panel = Of(button)) panel->Hide();
}
void ShopperListPanel::OnShowVisits(Button* b) { Set(b, &ShopperListPanel::measure, kVisits); }
void ShopperListPanel::OnShowMood(Button* b) { Set(b, &ShopperListPanel::measure, kMood); }
void ShopperListPanel::OnShowArrivals(Button* b) { Set(b, &ShopperListPanel::measure, kArrivals); }
void ShopperListPanel::OnShowSpending(Button* b) { Set(b, &ShopperListPanel::measure, kSpending); }
void ShopperListPanel::OnAllTime(Button* b) { Set(b, &ShopperListPanel::period, kAllTime); }
void ShopperListPanel::OnThisYear(Button* b) { Set(b, &ShopperListPanel::period, kThisYear); }
void ShopperListPanel::OnThisMonth(Button* b) { Set(b, &ShopperListPanel::period, kThisMonth); }
void ShopperListPanel::OnFindCelebrity(Button* button) {
    if (ShopperListPanel* panel = Of(button)) panel->FindCelebrity();
}
