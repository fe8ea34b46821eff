/*
 * Builds a screen panel from picture files and runs its buttons. The constructor places the panel,
 * picks a background and loads tips if their text file exists. A separate colour-key image then
 * says where each button sits, while the caller's table says what it does. The buttons hang in a
 * linked list that the panel owns and that updating, drawing and tooltips walk in legend order.
 * While another panel is modal, this one takes no clicks and leaves its enabled buttons out of
 * drawing.
 */
#include "app/framework/panel.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/framework/drawlog.h"
#include "app/framework/gamebase.h"
#include "app/framework/picture.h"
#include "app/framework/texttable.h"
#include "app/framework/tips.h"
#include "engine/src/image.h"
#include "platform/files/files.h"

namespace {

bool SameColour(const uint8_t* a, const uint8_t* b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

bool IsWhite(const uint8_t* p) { return p[0] == 255 && p[1] == 255 && p[2] == 255; }

// The picture of button k among the listed names: the first whose leading
// digits are exactly k and which carries "_s" or "_S".
std::string ButtonPictureName(const std::vector<std::string>& names, int32_t k) {
    const std::string number = std::to_string(k);
    for (const std::string& name : names) {
        if (name.compare(0, number.size(), number) != 0) continue;
        // Rejects longer numbers: for k = 1, "12_s.png" starts with "1" but a digit follows, while
        // "1_s.png" passes.
        if (name.size() > number.size() &&
            std::isdigit(static_cast<unsigned char>(name[number.size()])))
            continue;
        if (name.find("_s") != std::string::npos || name.find("_S") != std::string::npos)
            return name;
    }
    return {};
}

} // namespace

Panel::Panel(GameBase* game, const char* backgroundFile, float px, float py,
             const ButtonSpec* specs, int32_t specCount, int32_t isClickable, int32_t isScaled)
    : owner(game), x(px), y(py), clickable(isClickable), scaled(isScaled) {
    // Only the position is scaled here, so 100 at a scale of 1.5 becomes 150. The pictures get the
    // flag and are handed their own scaling.
    if (scaled) {
        x *= g_uiScaleX;
        y *= g_uiScaleY;
    }
    // Without a file (a preview's view alone) there is no picture to read.
    if (!backgroundFile) return;
    const std::string file = backgroundFile;
    const size_t slash = file.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    const std::string stem = dot == std::string::npos ? base : base.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : base.substr(dot);

    std::string shown = file;
    const int32_t level = owner ? owner->LevelNumber() : 0;
    // At level 2, "ui/shop.png" becomes "ui/shop2.png" if that file exists, and otherwise the
    // plain file is shown. Level 0, which also stands for no owner, has no variant.
    if (level != 0) {
        const std::string variant = folder + stem + std::to_string(level) + extension;
        if (platform::FindExists(variant.c_str())) shown = variant;
    }
    background = new Picture(owner, shown.c_str(), 0, 0, 1, nullptr, scaled);

    const std::string tipsFile = folder + stem + "_h.txt";
    if (platform::FindExists(tipsFile.c_str()))
        tips = new Tips(owner, this, tipsFile.c_str(), scaled);
    // Passes the plain file and not the level variant, so all levels share one button layout. The
    // tips file name above follows the same rule.
    FindButtons(file.c_str(), specs, specCount);
}

// The top row of the key image is a legend: its pixel k - 1 holds the colour of button k, and
// white ends it. Further down, the first pixel of that colour marks the button's place. For
// "ui/shop.png" the key is "ui/shop_p.png".
void Panel::FindButtons(const char* backgroundFile, const ButtonSpec* specs, int32_t specCount) {
    const std::string file = backgroundFile;
    const size_t slash = file.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    const std::string keyName = (dot == std::string::npos ? base : base.substr(0, dot)) + "_p" +
                                (dot == std::string::npos ? std::string() : base.substr(dot));
    ImageSetPath(folder.c_str());
    Image* key = ImageTo32Bit(ImageRead(keyName.c_str()));
    if (!key) {
        std::fprintf(stderr, "Panel: cannot read the colour key of %s\n", backgroundFile);
        return;
    }
    const int32_t w = key->width, h = key->height;
    // The panel takes its size from the key image, not from the background picture.
    width = static_cast<float>(w);
    height = static_cast<float>(h);
    auto pixel = [key](int32_t col, int32_t row) {
        return key->pixels + row * key->stride + col * 4;
    };

    // Counts the colours before the first white pixel: red, green, white gives 2.
    int32_t legend = 0;
    while (legend < w && !IsWhite(pixel(legend, 0))) ++legend;
    if (legend == w) {
        std::fprintf(stderr, "Panel: the legend of %s has no white end\n", keyName.c_str());
        // Without a white end the legend's length is unknown, so no buttons are made.
        legend = 0;
    } else if (legend > specCount || (legend > 0 && !specs)) {
        std::fprintf(stderr, "Panel: %s has %d legend colours for %d table rows\n", keyName.c_str(),
                     legend, specs ? specCount : 0);
        // Cutting the legend to the table's length keeps specs[k - 1] within bounds below.
        legend = specs ? specCount : 0;
    }

    const std::vector<std::string> listed =
        legend ? platform::FindFiles((folder + "*.*").c_str()) : std::vector<std::string>();
    // Points at the link to fill next, so children are appended in legend order and the first
    // needs no special case.
    PanelChild** tail = &children;
    for (int32_t k = 1; k <= legend; ++k) {
        const uint8_t* colour = pixel(k - 1, 0);
        const std::string picture = ButtonPictureName(listed, k);
        // A legend colour without a picture adds no child, so there can be fewer children than
        // colours.
        if (picture.empty()) continue;
        bool found = false;
        // Starts at row 1 to keep the legend from matching itself. The last two rows and the last
        // column are not searched, and the topmost, then leftmost, match wins.
        for (int32_t row = 1; row <= h - 3 && !found; ++row) {
            for (int32_t col = 0; col <= w - 2 && !found; ++col) {
                if (!SameColour(pixel(col, row), colour)) continue;
                found = true;
                const ButtonSpec& spec = specs[k - 1];
                auto* node = new PanelChild;
                *tail = node;
                tail = &node->next;
                const std::string name = folder + picture;
                // Counts the row from the opposite edge of the image: row 10 of 100 gives 89.
                const auto by = static_cast<int16_t>(h - 1 - row);
                if (spec.kind == 1) {
                    node->button =
                        new ToggleButton(owner, name.c_str(), static_cast<int16_t>(col + 1), by,
                                         spec.handler, this, scaled);
                } else if (spec.kind == 0) {
                    node->button = new PushButton(owner, name.c_str(), static_cast<int16_t>(col),
                                                  by, spec.handler, this, scaled);
                }
                // A kind other than 0 or 1 leaves a child without a button, which is why the other
                // walks test for null.
                if (!node->button) continue;
                if (spec.textId != 0 && owner && owner->texts &&
                    owner->texts->Contains(spec.textId))
                    node->button->tooltip = owner->texts->Get(spec.textId);
                node->button->legendIndex = static_cast<uint8_t>(k);
            }
        }
    }
    ImageDestroy(key);
}

Panel::~Panel() {
    // The texts have to be erased before the tips are deleted, since the list of created ids lives
    // in the tips. Only ids from 10000 up that lie within this panel's tip range are erased.
    if (tips && owner && owner->texts) {
        for (uint32_t id : tips->createdIds)
            if (id >= 10000 && id >= firstTipId && id <= lastTipId) owner->texts->Erase(id);
    }
    delete tips;
    tips = nullptr;
    delete background;
    background = nullptr;
    while (children) {
        PanelChild* next = children->next;
        delete children->button;
        delete children;
        children = next;
    }
}

// False both when no panel is modal and when this one is.
bool Panel::IsModalElsewhere() const {
    void* modal = owner ? owner->ModalPanel() : nullptr;
    return modal && modal != static_cast<const void*>(this);
}

void Panel::Update() {
    if (!background) return;
    // Cleared ahead of the early return, so a hidden or blocked panel does not stay hovered.
    background->hovered = 0;
    if (!visible || IsModalElsewhere()) return;
    for (PanelChild* node = children; node; node = node->next) {
        if (!node->button) continue;
        node->button->HandleClick();
        if (node->button->hovered) {
            background->hovered = 1;
            // With several hovered buttons the last in the list wins. With none, the previous
            // value is kept.
            hoveredChild = node->button;
        }
    }
    if (clickable == 1 && !background->hovered && owner) {
        // The background is stored at 0, 0 and offset only when drawn, so it is moved to the
        // panel's position for the hit test and then put back.
        background->x = x;
        background->y = y;
        const float mouse[2] = {owner->mouseX, owner->mouseY};
        if (background->HitTest(mouse)) background->hovered = 1;
        background->x = 0;
        background->y = 0;
    }
}

void Panel::Draw(int32_t) {
    if (!visible) {
        // Hover is reset once per hiding; showing the panel again rearms the flag.
        if (!hideHandled) {
            ResetHover();
            hideHandled = 1;
        }
        return;
    }
    hideHandled = 0;
    RecordPanelDraw(this);
    Camera* camera = owner ? owner->ScreenCamera() : nullptr;
    if (background) background->Draw(camera, x, y);
    const bool modalElsewhere = IsModalElsewhere();
    for (PanelChild* node = children; node; node = node->next) {
        PushButton* button = node->button;
        if (!button || (modalElsewhere && button->enabled)) continue;
        // Buttons store positions relative to the panel. They are shifted to screen coordinates
        // for this call only, so the same offset must be taken off afterwards.
        button->x += x;
        button->y += y;
        button->Update(camera, x, y);
        button->x -= x;
        button->y -= y;
    }
}

void Panel::DrawTips() {
    // Unlike IsModalElsewhere, this blocks tips under any modal panel, including this one.
    if ((owner && owner->ModalPanel()) || !visible) return;
    for (PanelChild* node = children; node; node = node->next)
        if (node->button) ButtonTooltip(node->button, scaled);
    if (tips) tips->DrawHoveredTip();
}

void Panel::ResetHover() {
    for (PanelChild* node = children; node; node = node->next) {
        if (!node->button) continue;
        node->button->hovered = 0;
        node->button->state = 1;
    }
}

// The button is identified by its handler. If several share it, only the first in legend order
// changes; an unknown handler changes nothing.
void Panel::SetButtonEnabled(int32_t enabled, ButtonHandler handler) {
    PushButton* button = FindButton(handler);
    if (!button) return;
    button->enabled = enabled;
    if (!enabled) button->hovered = 0;
}

PushButton* Panel::FindButton(ButtonHandler handler) {
    for (PanelChild* node = children; node; node = node->next)
        if (node->button && node->button->handler == handler) return node->button;
    return nullptr;
}

// Counts children, including those that have no button object.
int32_t Panel::ButtonCount() const {
    int32_t count = 0;
    for (const PanelChild* node = children; node; node = node->next) ++count;
    return count;
}
