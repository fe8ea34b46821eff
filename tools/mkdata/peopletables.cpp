#include "tools/mkdata/peopletables.h"

#include <set>

#include "tools/mkdata/people.h"

namespace mkdata {

namespace {

std::string Num(int v) { return std::to_string(v); }

// Needs and habits of a kind of visitor; 0 in a column lets the game draw it.
struct Visitor {
    int hungerLimit, boredomLimit, cashMinimum, leave, hunger, boredom, cash, restless, wealth,
        transport;
};

TableRow VisitorRow(const std::string& model, int variants, int type, const Visitor& v) {
    // Happiness, visits, purchases, spending, block and storey start at 0.
    return {model,
            Num(variants),
            Num(type),
            Num(v.hungerLimit),
            Num(v.boredomLimit),
            Num(v.cashMinimum),
            Num(v.leave),
            Num(v.hunger),
            Num(v.boredom),
            Num(v.cash),
            "0",
            Num(v.restless),
            Num(v.wealth),
            Num(v.transport),
            "0",
            "0",
            "0",
            "0",
            "0"};
}

const char* kVisitorHeader = "model,variants,type,hungerlimit,boredomlimit,cashmin,leave,hunger,"
                             "boredom,cash,happiness,restless,wealth,transport,visits,purchases,"
                             "spent,block,storey";

// Types 0..7: men and women of four ages, young first. They bring (times
// their group on arrival) money for a handful of purchases at the shops'
// prices, and want more once it falls below about the price of a snack, so
// that a visit ends when the money runs out and a full mall keeps taking new
// visitors; they grow bored or hungry within a few minutes and are restless
// enough to look round the shops when they do.
PeopleTable Shoppers() {
    const Visitor kinds[8] = {
        {30, 20, 45, 20, 20, 20, 90, 85, 1, 0},  {30, 22, 45, 20, 18, 20, 100, 80, 1, 1},
        {35, 25, 55, 25, 20, 18, 130, 75, 3, 2}, {35, 25, 55, 25, 20, 18, 140, 75, 3, 2},
        {40, 30, 60, 30, 22, 15, 170, 65, 4, 2}, {40, 30, 60, 30, 22, 15, 180, 65, 4, 3},
        {40, 35, 50, 35, 25, 12, 110, 60, 2, 1}, {40, 35, 50, 35, 25, 12, 120, 60, 2, 3}};
    PeopleTable t{"models/people/shoppers.csv", kVisitorHeader, {}};
    // A model by age: the young, adults, the well-off, the oldest.
    for (int i = 0; i < 8; ++i) {
        const ShopperModelSpec m = ShopperModel(i);
        t.rows.push_back(VisitorRow("./data/" + m.path, m.variants, i, kinds[i]));
    }
    return t;
}

// Types 0..5 follow the mall's rating band: the better the mall, the richer the guest.
PeopleTable Celebrities() {
    PeopleTable t{"models/people/celeb.csv", kVisitorHeader, {}};
    for (int i = 0; i < 6; ++i) {
        const Visitor v{40, 40, 50, 15, 10, 10, 400 + 200 * i, 30, i < 2 ? 3 : 4, 2};
        t.rows.push_back(VisitorRow("./data/models/people/celeb1.dff", 2, i, v));
    }
    return t;
}

// Types 0..11 are thieves, bolder with the crime level; 12..14 are strays.
PeopleTable Criminals() {
    PeopleTable t{"models/people/criminal/criminal.csv",
                  "model,reserved,type,steal,done,max,block,storey",
                  {}};
    for (int i = 0; i < 15; ++i) {
        const bool pest = i >= 12;
        const std::string model = pest ? "./data/models/people/criminal/pests/dog.dff"
                                       : "./data/models/people/criminal/thief.dff";
        const int steal = pest ? 1 : 10 + 5 * i;
        const int most = pest ? 1 : 2 + i / 5;
        t.rows.push_back({model, "0", Num(i), Num(steal), "0", Num(most), "0", "0"});
    }
    return t;
}

} // namespace

const std::vector<StaffKind>& StaffKinds() {
    // Columns: main - area, clean, repair, repair mask, bounds (4), block, storey;
    // security - sight, area, bounds, block, storey; costumed - area, bounds, block, storey.
    auto main = [](int area, int clean, int repair, int mask) {
        return std::vector<int>{area, clean, repair, mask, 0, 0, 0, 0, 0, 0};
    };
    auto guard = [](int sight, int area) {
        return std::vector<int>{sight, area, 0, 0, 0, 0, 0, 0};
    };
    const std::vector<int> act = {5, 0, 0, 0, 0, 0, 0};
    static const std::vector<StaffKind> kinds = {
        {"models/people/staff/main",
         "main.csv",
         "model,reserved,type,area,clean,repair,repairmask,minc,minr,maxc,maxr,block,storey,wage,"
         "name,research",
         {{"sweeper", {240, 140, 30}, {60, 60, 70}, main(7, 80, 0, 0), 180, "Sweeper", {}},
          {"cleaner", {90, 170, 210}, {60, 60, 70}, main(9, 70, 10, 2), 220, "Cleaner", {}},
          {"handyman", {120, 90, 60}, {50, 50, 90}, main(9, 30, 60, 1), 260, "Handyman", {}},
          {"electrician",
           {250, 210, 40},
           {40, 40, 40},
           main(11, 10, 80, 1),
           300,
           "Electrician",
           {}},
          {"janitor", {70, 120, 70}, {70, 70, 70}, main(11, 60, 40, 3), 320, "Janitor", {1000}},
          {"engineer",
           {230, 230, 230},
           {40, 60, 110},
           main(15, 20, 90, 3),
           420,
           "Engineer",
           {1001}},
          {"firefighter",
           {200, 40, 30},
           {30, 30, 30},
           main(15, 0, 50, 1),
           300,
           "Fire fighter",
           {}}},
         {{"Faster sweeping", 1000, 500, 20, 0, {}}, {"Power tools", 1001, 900, 40, 2, {1000}}}},
        {"models/people/staff/security",
         "security.csv",
         "model,reserved,type,sight,area,minc,minr,maxc,maxr,block,storey,wage,name,research",
         {{"guard", {30, 50, 110}, {20, 30, 70}, guard(5, 9), 300, "Guard", {}},
          {"officer", {40, 70, 140}, {20, 30, 70}, guard(6, 11), 350, "Patrol officer", {}},
          {"warden", {60, 60, 60}, {30, 30, 30}, guard(7, 13), 400, "Warden", {}},
          {"detective", {110, 90, 70}, {60, 50, 40}, guard(10, 9), 500, "Store detective", {1002}},
          {"sergeant", {20, 30, 80}, {20, 20, 40}, guard(8, 17), 650, "Sergeant", {1003}},
          {"catcher", {90, 120, 40}, {60, 70, 30}, guard(6, 15), 300, "Animal catcher", {}}},
         {{"Better radios", 1002, 800, 30, 0, {}}, {"Police training", 1003, 1200, 45, 1, {1002}}}},
        {"models/people/staff/person",
         "person.csv",
         "model,reserved,type,area,minc,minr,maxc,maxr,block,storey,wage,name,research",
         {{"mascot", {230, 60, 60}, {250, 220, 60}, act, 200, "Mall mascot", {}},
          {"clown", {250, 120, 200}, {60, 200, 90}, act, 220, "Clown", {}},
          {"juggler", {250, 170, 40}, {120, 40, 160}, act, 260, "Juggler", {}},
          {"mime", {240, 240, 240}, {20, 20, 20}, act, 240, "Mime artist", {}},
          {"musician", {60, 40, 120}, {30, 30, 30}, act, 300, "Musician", {}},
          {"magician", {30, 30, 30}, {150, 20, 40}, act, 340, "Magician", {1004}},
          {"dancer", {240, 90, 150}, {240, 240, 240}, act, 280, "Dancer", {}},
          {"singer", {200, 170, 60}, {40, 40, 40}, act, 360, "Singer", {1005}},
          {"seasonal", {40, 150, 60}, {200, 40, 40}, act, 400, "Seasonal entertainer", {}}},
         {{"New costumes", 1004, 600, 20, 0, {}}, {"Stage lighting", 1005, 1000, 40, 4, {1004}}}},
    };
    return kinds;
}

std::vector<PeopleTable> PeopleTables() {
    std::vector<PeopleTable> tables = {Shoppers(), Celebrities(), Criminals()};
    for (const StaffKind& kind : StaffKinds()) {
        PeopleTable t{kind.folder + "/" + kind.table, kind.header, {}};
        for (size_t i = 0; i < kind.types.size(); ++i) {
            const StaffType& s = kind.types[i];
            TableRow row = {"./data/" + kind.folder + "/" + s.stem + ".dff", "0", Num(int(i))};
            for (int v : s.columns) row.push_back(Num(v));
            row.push_back(Num(s.wage));
            row.push_back(s.name);
            for (int id : s.research) row.push_back(Num(id));
            t.rows.push_back(row);
        }
        tables.push_back(t);
        PeopleTable r{kind.folder + "/research.csv", "name,id,price,length,level,requires", {}};
        for (const ResearchRow& item : kind.research) {
            TableRow row = {item.name, Num(item.id), Num(item.price), Num(item.length),
                            Num(item.level)};
            for (int id : item.prerequisites) row.push_back(Num(id));
            r.rows.push_back(row);
        }
        tables.push_back(r);
    }
    return tables;
}

void WritePeopleTables(OutputSet& out) {
    for (const PeopleTable& t : PeopleTables()) {
        std::string text = t.header + "\n";
        for (const TableRow& row : t.rows) {
            for (size_t i = 0; i < row.size(); ++i) text += (i ? "," : "") + row[i];
            text += "\n";
        }
        std::set<std::string> meant;
        for (const char* w : {"shopper", "celeb", "criminal", "staff"}) {
            if (("./data/" + t.path).find(w) != std::string::npos) meant.insert(w);
        }
        out.AddText(t.path, text, meant);
    }
}

} // namespace mkdata
