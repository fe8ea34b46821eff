/*
 * Turns a painted key picture into hover areas with texts and draws the text of the area under the
 * mouse. Load makes one region per legend colour, then walks regions and legend side by side,
 * measuring each colour's rectangle and registering its text. DrawHoveredTip tests the same
 * regions in screen coordinates. The regions borrow their texts from the game's table, so they
 * must not be drawn once those ids are erased.
 */
#include "app/framework/tips.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/framework/button.h"
#include "app/framework/gamebase.h"
#include "app/framework/ini.h"
#include "app/framework/panel.h"
#include "app/framework/picture.h"
#include "app/framework/texttable.h"
#include "engine/src/image.h"

GameBase* g_tipsOwner = nullptr;

namespace {

constexpr int kTextSize = 1024;

// Alpha is left out, so a colour matches whatever its opacity.
bool SameColour(const uint8_t* a, const uint8_t* b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

} // namespace

Tips::Tips(GameBase* owner, Panel* anchor, const char* tipsFile, int32_t scaled) : panel(anchor) {
    if (!g_tipsOwner) g_tipsOwner = owner;
    Load(tipsFile, scaled);
}

Tips::~Tips() {
    // The registered texts stay in the game's table, so createdIds has to be used before the tips
    // are destroyed.
    if (regions) DeleteObjectList(regions);
    regions = nullptr;
}

void Tips::Load(const char* tipsFile, int32_t scaled) {
    if (!tipsFile) return;
    const char* slash = std::strrchr(tipsFile, '/');
    const char* base = slash ? slash + 1 : tipsFile;
    // Picture and tips file share a directory: "a/b/map.txt" gives the path "a/b/" and the picture
    // "map.png".
    ImageSetPath(std::string(tipsFile, static_cast<size_t>(base - tipsFile)).c_str());
    const char* dot = std::strrchr(base, '.');
    const std::string keyName =
        (dot ? std::string(base, static_cast<size_t>(dot - base)) : std::string(base)) + ".png";
    Image* key = ImageTo32Bit(ImageRead(keyName.c_str()));
    if (!key) {
        std::fprintf(stderr, "Tips: cannot read the key picture of %s\n", tipsFile);
        return;
    }
    const int32_t w = key->width, h = key->height;
    auto pixel = [key](int32_t col, int32_t row) {
        return key->pixels + row * key->stride + col * 4;
    };

    int32_t legend = 0;
    // White ends the legend and so cannot be a region's colour; a row without white is legend over
    // its full width.
    while (legend < w) {
        const uint8_t* p = pixel(legend, 0);
        if (p[0] == 255 && p[1] == 255 && p[2] == 255) break;
        ++legend;
    }
    for (int32_t i = 0; i < legend; ++i) {
        if (!regions) regions = new ObjectList;
        auto* region = new TipRegion;
        region->index = i + 1;
        regions->Insert(region);
    }

    // Insert adds at the head, so the tail is region 1, and following prev keeps step with the
    // legend from left to right.
    ListedObject* current = regions ? regions->tail : nullptr;
    for (int32_t k = 0; k < legend && current; ++k) {
        const uint8_t* colour = pixel(k, 0);
        bool found = false;
        for (int32_t row = 1; row <= h - 3 && !found; ++row) {
            for (int32_t col = 0; col <= w - 2 && !found; ++col) {
                if (!SameColour(pixel(col, row), colour)) continue;
                found = true;
                auto* region = static_cast<TipRegion*>(current);
                // The one-pixel border is left out. A run of 22 pixels from column 10 gives x 11
                // and width 20; in a picture 100 pixels high, row 30 gives y 69, the top of row 31
                // counted from the bottom.
                region->x = static_cast<float>(col + 1);
                region->y = static_cast<float>(h - 1 - row);
                int32_t run = 0;
                while (col + run < w && SameColour(pixel(col + run, row), colour)) ++run;
                // A run of a single pixel keeps the width of -1, which no mouse position can hit.
                if (run != 1) region->width = static_cast<float>(run - 2);
                const int32_t lastCol = col + run - 1;
                // Counted down the right edge, in the column where the top row's run ends.
                int32_t down = 0;
                while (row + down < h && SameColour(pixel(lastCol, row + down), colour)) ++down;
                if (down != 1) region->height = static_cast<float>(down - 2);

                char keyText[12];
                std::snprintf(keyText, sizeof keyText, "%d", region->index);
                char text[kTextSize];
                ReadIniString("[TIPS]", keyText, "0", text, kTextSize, tipsFile);
                if (g_tipsOwner) {
                    const int32_t before = g_tipsOwner->dynamicTextCount;
                    RegisterDynamicText(g_tipsOwner, text);
                    const auto id = static_cast<uint32_t>(g_tipsOwner->dynamicTextCount);
                    // The count stays the same when the text repeats the one registered just
                    // before; that id belongs to the earlier registration.
                    if (g_tipsOwner->dynamicTextCount != before) createdIds.push_back(id);
                    LocalizedTextTable* table = g_tipsOwner->texts;
                    region->text = table && table->Contains(id) ? table->Get(id) : nullptr;
                    // An id of 0 stands for not set, so only the first region found sets it.
                    if (panel && panel->firstTipId == 0) panel->firstTipId = id;
                }
                if (scaled) {
                    region->x *= g_uiScaleX;
                    region->width *= g_uiScaleX;
                    region->y *= g_uiScaleY;
                    region->height *= g_uiScaleY;
                }
            }
        }
        // Region k is colour k's alone: a colour without an area leaves it unfilled.
        current = current->prev;
    }
    if (panel && panel->lastTipId == 0 && g_tipsOwner)
        panel->lastTipId = static_cast<uint32_t>(g_tipsOwner->dynamicTextCount);
    ImageDestroy(key);
}

void Tips::DrawHoveredTip() {
    if (!g_tipsOwner || !panel || !regions) return;
    const auto h = static_cast<float>(g_tipsOwner->screenHeight);
    const float mx = g_tipsOwner->mouseX, my = g_tipsOwner->mouseY;
    for (ListedObject* node = regions->tail; node; node = node->prev) {
        auto* region = static_cast<TipRegion*>(node);
        const float left = panel->x + region->x;
        // Panel and region count up from the bottom, the mouse down from the top: screen height
        // 600, panel y 100 and region y 69 give 431.
        const float top = h - panel->y - region->y;
        if (left <= mx && mx <= left + region->width && top <= my && my <= top + region->height) {
            DrawTip(region->text);
            return;
        }
    }
}

void Tips::DrawTip(const char16_t* text) {
    DrawTooltipText(g_tipsOwner, text, panel ? panel->scaled : 0);
}
