/*
 * Builds the CSV tables of shops, placeable pieces, units and staff research as text in memory,
 * then hands them to the output set. MallTables composes each table from a shared header, literal
 * rows and the rows ShopLines generates, and WriteMallTables adds them in that order. The tables
 * form a small tree: shops.csv, objects.csv and spec.csv name further tables by their "./data/"
 * paths, while the entries themselves carry the path without that prefix. A renamed table
 * therefore has to change in both places.
 */
#include "tools/mkdata/malltables.h"

namespace mkdata {

namespace {

// Rows are matched to these columns by position alone, so a column added here has to be added at
// the same place in each row that uses the header. A row may stop after the name when it needs no
// research.
const char* kObjectHeader = "model,type,width,depth,icon,price,rating,damage,name,research\n";
const char* kSpecHeader =
    "model,type,width,depth,icon,price,rating,damage,a0,a1,a2,a3,a4,a5,a6,a7,name,research\n";
const char* kShopHeader =
    "model,type,width,depth,icon,a0,a1,a2,a3,a4,a5,a6,a7,baseprice,cost,cash,name,research\n";

// The stem goes in without folder or extension: "cat_food" gives ./data/images/icons/cat_food.png.
std::string Icon(const std::string& stem) { return "./data/images/icons/" + stem + ".png"; }

// The seven variants of one shop type, the digit-1 variant first with the
// icon; `research` 0 for none. A new shop opens with `cash`: enough to pay
// its first months' rent without losing a star before shoppers find it.
std::string ShopLines(const std::string& folder, const std::string& stem, int type,
                      const std::string& appeal, int base, int cost, int cash,
                      const std::string& name, int research) {
    struct Variant {
        int width, depth;
    };
    // Indexed from 0 while the model files count from 1: entry 1, 6 by 3, belongs to burger2.dff
    // and entry 2, 3 by 6, to burger3.dff. The loop bound below has to match the number of
    // entries.
    const Variant variants[7] = {{3, 3}, {6, 3}, {3, 6}, {3, 3}, {3, 3}, {3, 3}, {3, 3}};
    std::string lines;
    for (int v = 0; v < 7; ++v) {
        // For the burger's first variant this gives
        // ".../burger1.dff,2400,3,3,<icon>,45,60,35,40,30,55,25,40,30,2500,1500,Burger Bar"; the
        // second has 6,3 and an empty icon field, whose comma must stay or later values shift one
        // column left. `appeal` fills a0 to a7, so it must hold exactly eight values. With
        // research 0 the row ends at the name. The parentheses round both conditionals are needed
        // because + binds tighter than ?:.
        lines += "./data/models/shops/" + folder + "/" + stem + std::to_string(v + 1) + ".dff," +
                 std::to_string(type) + "," + std::to_string(variants[v].width) + "," +
                 std::to_string(variants[v].depth) + "," + (v == 0 ? Icon("shop_" + stem) : "") +
                 "," + appeal + "," + std::to_string(base) + "," + std::to_string(cost) + "," +
                 std::to_string(cash) + "," + name +
                 (research ? "," + std::to_string(research) : "") + "\n";
    }
    return lines;
}

} // namespace

std::vector<TableFile> MallTables() {
    std::vector<TableFile> t;
    t.push_back({"models/shops/shops.csv",
                 "table,icon,name\n"
                 "./data/models/shops/food/food.csv," +
                     Icon("cat_food") +
                     ",Food\n"
                     "./data/models/shops/fashion/fashion.csv," +
                     Icon("cat_fashion") + ",Fashion, Shoes and Bags\n",
                 {}});
    // The terms a new shop starts on: rent per cell a month (the ground
    // costs the mall 10 a cell) and the markup on its prices, in percent.
    t.push_back({"models/shops/terms.csv", "rent,markup\n18,50\n", {}});
    // At the 18 a cell of terms.csv a 3 by 3 burger bar owes 162 a month, so its 1500 cash covers
    // nine months of rent alone; the 6 by 3 variant owes 324 and gets four. The saved malls name
    // burger1.dff by its full path, so the stem cannot change here alone.
    t.push_back(
        {"models/shops/food/food.csv",
         std::string(kShopHeader) +
             ShopLines("food", "burger", 2400, "45,60,35,40,30,55,25,40", 30, 2500, 1500,
                       "Burger Bar", 0) +
             ShopLines("food", "cafe", 2410, "30,35,60,50,55,25,45,35", 24, 3000, 1500, "Cafe", 0),
         {"food"}});
    t.push_back({"models/shops/fashion/fashion.csv",
                 std::string(kShopHeader) +
                     ShopLines("fashion", "boutique", 2000, "20,30,65,60,50,15,35,45", 80, 5000,
                               2500, "Boutique", 0) +
                     ShopLines("fashion", "shoes", 2010, "35,40,50,50,45,30,35,35", 60, 4000, 2000,
                               "Shoe Shop", 0),
                 {}});
    // Debris and damage also lie under models/objects but are not listed in this index.
    t.push_back(
        {"models/objects/objects.csv",
         "table,icon,name\n"
         "./data/models/objects/access/access.csv," +
             Icon("cat_access") +
             ",Access\n"
             "./data/models/objects/decor/decor.csv," +
             Icon("cat_decor") +
             ",Decoration\n"
             "./data/models/objects/land/land.csv,./data/images/icons/land/cat_land.png,Land\n",
         {}});
    // The four entrances share one type, size and price and differ only by model; the icon stands
    // on the first row alone. Width times depth must equal the number of cell atomics in the
    // model, 2 by 4 meaning eight for the stairs, or CheckPieceFootprint throws.
    t.push_back(
        {"models/objects/access/access.csv",
         std::string(kObjectHeader) + "./data/models/objects/access/entranceN.dff,5003,2,1," +
             Icon("obj_entrance") +
             ",5000,20,0,Entrance\n"
             "./data/models/objects/access/entranceE.dff,5003,2,1,,5000,20,0,Entrance\n"
             "./data/models/objects/access/entranceS.dff,5003,2,1,,5000,20,0,Entrance\n"
             "./data/models/objects/access/entranceW.dff,5003,2,1,,5000,20,0,Entrance\n"
             "./data/models/objects/stairs/stairs.dff,5000,2,4," +
             Icon("obj_stairs") +
             ",8000,5,1,Stairs\n"
             "./data/models/objects/stairs/stairs_lite.dff,4000,2,4,,6000,5,1,Light stairs\n"
             "./data/models/objects/stairs/shaft1.dff,5002,2,2," +
             // The lift is there from the start: a mall of storeys needs it.
             Icon("obj_lift") + ",12000,5,1,Lift\n",
         {}});
    // The fountain alone has the trailing research field, 1004, which also appears in tech.csv.
    t.push_back({"models/objects/decor/decor.csv",
                 std::string(kObjectHeader) + "./data/models/objects/decor/plant.dff,4500,1,1," +
                     Icon("obj_plant") +
                     ",300,50,2,Plant\n"
                     "./data/models/objects/decor/bench.dff,4510,1,1," +
                     Icon("obj_bench") +
                     ",400,50,1,Bench\n"
                     "./data/models/objects/decor/fountain.dff,4520,255,255," +
                     Icon("obj_fountain") +
                     ",2000,8,1,Fountain,1004\n"
                     "./data/models/objects/decor/EX_arch.dff,4530,1,1," +
                     Icon("obj_arch") + ",600,1,0,Arch\n",
                 {}});
    t.push_back(
        {"models/objects/land/land.csv",
         std::string(kObjectHeader) +
             "./data/models/objects/land/grass.dff,4600,1,1,./data/images/icons/land/obj_grass.png,"
             "500,2,0,Grass\n",
         {"land"}});
    t.push_back({"models/spec/spec.csv",
                 "table,icon,name\n"
                 "./data/models/spec/rooms/rooms.csv," +
                     Icon("cat_rooms") +
                     ",Rooms\n"
                     "./data/models/spec/atriums/atriums.csv," +
                     Icon("cat_atrium") + ",Atriums\n",
                 {"spec"}});
    // The eight values between damage and name are a0 to a7: the arcade has price 7000, rating 10,
    // damage 1, then 8,8,2,1,3,6,2,5.
    t.push_back({"models/spec/rooms/rooms.csv",
                 std::string(kSpecHeader) + "./data/models/spec/rooms/food_court.dff,6040,3,3," +
                     Icon("spec_food") +
                     ",9000,15,2,5,5,5,5,5,5,5,5,Food Court\n"
                     "./data/models/spec/rooms/cashpoint.dff,6140,1,1," +
                     Icon("spec_cash") +
                     ",3000,5,1,4,2,6,6,8,3,5,4,Cash Point\n"
                     "./data/models/spec/rooms/arcade.dff,6100,3,3," +
                     Icon("spec_arcade") + ",7000,10,1,8,8,2,1,3,6,2,5,Arcade,1005\n",
                 {"spec"}});
    // Atriums use the object columns, without a0 to a7, and the header is spelled out here, so an
    // edit to kObjectHeader does not reach it.
    t.push_back({"models/spec/atriums/atriums.csv",
                 "model,type,width,depth,icon,price,rating,damage,name,research\n"
                 "./data/models/spec/atriums/atrium.dff,6500,3,3," +
                     Icon("spec_atrium") + ",10000,20,0,Atrium\n",
                 {"spec", "atr"}});
    t.push_back({"models/objects/debris/debris.csv",
                 std::string(kObjectHeader) +
                     "./data/models/objects/debris/can.dff,7000,1,1,,0,0,0,Litter\n",
                 {"debris"}});
    t.push_back({"models/objects/damage/damage.csv",
                 std::string(kObjectHeader) +
                     "./data/models/objects/damage/crack.dff,7100,1,1,,0,0,0,Damage\n",
                 {"damage"}});
    // The saved malls place shop1.dff and floor 3 by 3 blocks for it, so its size here has to
    // agree with AddUnit in mallsaves.cpp.
    t.push_back({"models/units/units.csv",
                 "model,type,width,depth,icon,a0,a1,a2,a3,a4,a5,a6,a7,baseprice,cost,cash,name\n"
                 "./data/models/units/shop1.dff,1000,3,3,,0,0,0,0,0,0,0,0,0,2000,0,Small unit\n"
                 "./data/models/units/shop2.dff,1001,6,3,,0,0,0,0,0,0,0,0,0,3500,0,Wide unit\n"
                 "./data/models/units/shop3.dff,1002,3,6,,0,0,0,0,0,0,0,0,0,3500,0,Deep unit\n"
                 "./data/models/units/shop4.dff,1003,6,6,,0,0,0,0,0,0,0,0,0,6000,0,Large unit\n",
                 {}});
    // Ids 1004 and 1005 are those in the research fields of the fountain and the arcade; keep both
    // sides in step.
    t.push_back({"models/people/staff/tech.csv",
                 "slot,research,amount\n"
                 "2,1002,-3\n"
                 "1,1004,20\n"
                 "0,1005,-1\n",
                 {"staff"}});
    return t;
}

// The list returned by MallTables lives until the loop ends, so the references into it stay valid.
void WriteMallTables(OutputSet& out) {
    for (const TableFile& table : MallTables()) out.AddText(table.path, table.text, table.meant);
}

} // namespace mkdata
