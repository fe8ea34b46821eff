// The promotions staged in atriums: their table, models and pictures.
#pragma once

#include <string>
#include <vector>

#include "tools/mkdata/canvas.h"
#include "tools/mkdata/output.h"

namespace mkdata {

struct PromotionSpec {
    std::string stem; // model under models/promo/, picture under images/promos/
    int id;           // 6000..6018; its sound is promo<10 + id - 6000>.wav
    std::string name;
    int cost; // per atrium per month
};
const std::vector<PromotionSpec>& Promotions();
// The prices of the three campaigns.
constexpr int kCampaignPrices[3] = {1000, 2000, 3000};
// The pictures' size; the calendar shows them shrunk to 43 x 34.
constexpr int kPromotionPictureWidth = 112, kPromotionPictureHeight = 72;

// models/spec/atriums/promo.csv with its models and pictures; starts its own engine.
void WritePromotions(OutputSet& out, const Typeface& face);

} // namespace mkdata
