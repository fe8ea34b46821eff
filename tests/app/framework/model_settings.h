// Settings that only remember what they were set to, for model tests.
#pragma once

#include "app/framework/gamebase.h"

class ModelSettings final : public SettingsInterface {
public:
    int32_t SetRenderFloors(int32_t on) override { return renderFloors = on; }
    int32_t SetDetails(int32_t on) override { return details = on; }
    int32_t SetShadows(int32_t on) override { return shadows = on; }
    int32_t SetSfx(int32_t on) override { return sfx = on; }
    int32_t SetMusic(int32_t on) override { return music = on; }
};
