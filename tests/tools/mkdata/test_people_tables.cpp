// The people, research and promotion tables, read line by line as the game
// reads its tables (header skipped, a line of at most 255 characters, fields
// split by the framework's tokenizer and read as leading decimal numbers),
// and checked against the column rules their readers rely on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/framework/tokenizer.h"
#include "engine/src/frame.h"
#include "engine/src/image.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "tests/support/png_write.h"
#include "tests/tools/mkdata/generated_fixture.h"
#include "tools/mkdata/peopletables.h"
#include "tools/mkdata/promotions.h"

namespace {

using MkdataTables = GeneratedData;
using Fields = std::vector<std::string>;

// The records of a table: the header is dropped; reading stops at a line
// beginning with a blank; blank lines are skipped.
std::vector<Fields> ReadTable(const std::vector<uint8_t>& bytes, std::string* header) {
    std::vector<Fields> rows;
    const std::string text(bytes.begin(), bytes.end());
    size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        EXPECT_LE(line.size(), 255u) << line;
        if (first) {
            *header = line;
            first = false;
            continue;
        }
        if (line.empty()) continue;
        if (line[0] == ' ' || line[0] == '\t') break;
        Tokenizer t(line.c_str());
        Fields f;
        char field[256];
        while (!t.AtEnd()) {
            t.NextToken(field, sizeof field, ',');
            f.push_back(field);
        }
        rows.push_back(f);
    }
    return rows;
}

int Num(const Fields& f, size_t column) { // 1-based, as the tables count
    return column <= f.size() ? std::atoi(f[column - 1].c_str()) : 0;
}

// The file a "./data/" path names, relative to the data folder.
std::string Rel(const std::string& path) {
    EXPECT_EQ(path.rfind("./data/", 0), 0u) << path;
    return path.substr(7);
}

// Variant k of a shopper or celebrity model: every digit run becomes k.
std::string Variant(const std::string& model, int k) {
    return std::regex_replace(model, std::regex("[0-9]+"), std::to_string(k));
}

TEST_F(MkdataTables, PeopleTablesHoldEveryTypeTheGameDraws) {
    struct Case {
        const char* path;
        size_t rows, columns; // columns: fields before name and research ids
        const char* kindWord;
    } cases[] = {
        {"models/people/shoppers.csv", 8, 19, "shopper"},
        {"models/people/celeb.csv", 6, 19, "celeb"},
        {"models/people/criminal/criminal.csv", 15, 8, "/criminal/"},
        {"models/people/staff/main/main.csv", 7, 15, "/staff/"},
        {"models/people/staff/security/security.csv", 6, 13, "/staff/"},
        {"models/people/staff/person/person.csv", 9, 12, "/staff/"},
    };
    std::set<int> researchIds;
    for (const char* r : {"main", "security", "person"}) {
        std::string header;
        for (const Fields& f :
             ReadTable(Bytes(std::string("models/people/staff/") + r + "/research.csv"), &header)) {
            EXPECT_TRUE(researchIds.insert(Num(f, 2)).second) << "research id " << Num(f, 2);
        }
    }
    for (const Case& c : cases) {
        std::string header;
        const std::vector<Fields> rows = ReadTable(Bytes(c.path), &header);
        ASSERT_EQ(rows.size(), c.rows) << c.path;
        EXPECT_NE(header[0], ' ');
        std::set<std::string> models;
        for (size_t i = 0; i < rows.size(); ++i) {
            const Fields& f = rows[i];
            ASSERT_GE(f.size(), c.columns) << c.path << " row " << i;
            const std::string model = f[0];
            EXPECT_NE(model.find(c.kindWord), std::string::npos) << model;
            const bool visitor = c.columns == 19;
            if (visitor) {
                ASSERT_EQ(f.size(), 19u);
                const int variants = Num(f, 2);
                EXPECT_GE(variants, 1) << model;
                for (int k = 1; k <= variants; ++k) {
                    EXPECT_NE(Data().Find(Rel(Variant(model, k))), nullptr) << model << " " << k;
                }
                EXPECT_GT(Num(f, 10), Num(f, 6) + 10) << c.path << " row " << i; // cash > minimum
                EXPECT_GE(Num(f, 13), 1);
                EXPECT_LE(Num(f, 13), 4);
                EXPECT_GE(Num(f, 14), 0);
                EXPECT_LE(Num(f, 14), 3);
                EXPECT_EQ(Num(f, 18), 0);
                EXPECT_EQ(Num(f, 19), 0);
                continue;
            }
            EXPECT_NE(Data().Find(Rel(model)), nullptr) << model;
            if (c.columns == 8) {
                ASSERT_EQ(f.size(), 8u);
                EXPECT_GE(Num(f, 4), 1) << "steal range of type " << i;
                EXPECT_GE(Num(f, 6), 1) << "deeds of type " << i;
                EXPECT_EQ(model.find("dog") != std::string::npos, i >= 12) << model;
                continue;
            }
            // Staff: a model per type (hired members are counted by model
            // file), a wage, a name, then research ids the game knows.
            EXPECT_TRUE(models.insert(model).second) << model;
            EXPECT_GT(Num(f, c.columns - 1), 0) << model << " wage";
            const std::string name = f[c.columns - 1];
            EXPECT_TRUE(!name.empty() && std::isalpha(static_cast<unsigned char>(name[0])))
                << model;
            for (size_t k = c.columns; k < f.size(); ++k) {
                EXPECT_TRUE(researchIds.count(std::atoi(f[k].c_str()))) << model << " " << f[k];
            }
        }
    }
}

// Research items: unique ids of 1000 or more, offered at a type the kind
// has, with prerequisites of their own table, and every locked staff type
// reachable by some item.
TEST_F(MkdataTables, ResearchTablesUnlockWhatTheStaffTablesLock) {
    for (const mkdata::StaffKind& kind : mkdata::StaffKinds()) {
        std::string header;
        const std::vector<Fields> items = ReadTable(Bytes(kind.folder + "/research.csv"), &header);
        const std::vector<Fields> types = ReadTable(Bytes(kind.folder + "/" + kind.table), &header);
        ASSERT_GE(items.size(), 1u) << kind.folder;
        std::set<int> ids;
        for (const Fields& f : items) ids.insert(Num(f, 2));
        for (const Fields& f : items) {
            ASSERT_GE(f.size(), 5u);
            EXPECT_EQ(std::to_string(Num(f, 2)), f[1]);
            EXPECT_GE(Num(f, 2), 1000);
            EXPECT_GT(Num(f, 3), 0);
            EXPECT_GT(Num(f, 4), 0);
            EXPECT_LT(Num(f, 5), static_cast<int>(types.size())) << f[0];
            for (size_t k = 5; k < f.size(); ++k) EXPECT_TRUE(ids.count(std::atoi(f[k].c_str())));
        }
        int locked = 0;
        for (size_t i = 0; i < kind.types.size(); ++i) {
            for (int id : kind.types[i].research) {
                EXPECT_TRUE(ids.count(id)) << kind.types[i].stem;
                ++locked;
            }
        }
        EXPECT_GE(locked, 1) << kind.folder;
    }
}

TEST_F(MkdataTables, PromotionTableNamesItsModelsPicturesAndSounds) {
    std::string header;
    const std::vector<Fields> rows = ReadTable(Bytes("models/spec/atriums/promo.csv"), &header);
    EXPECT_EQ(header, "model,id,picture,name,cost");
    // The first record is the campaign prices; the rest are promotions.
    ASSERT_EQ(rows.size(), 1 + mkdata::Promotions().size());
    ASSERT_EQ(rows[0].size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Num(rows[0], size_t(i) + 1), mkdata::kCampaignPrices[i]);
    const int w = mkdata::kPromotionPictureWidth, h = mkdata::kPromotionPictureHeight;
    std::vector<uint32_t> sheet(size_t(w) * h * (rows.size() - 1), 0);
    for (size_t r = 1; r < rows.size(); ++r) {
        const Fields& f = rows[r];
        ASSERT_EQ(f.size(), 5u);
        const int id = Num(f, 2);
        EXPECT_GE(id, 6000);
        EXPECT_LE(id, 6018);
        EXPECT_NE(Data().Find("sound/promo" + std::to_string(10 + id - 6000) + ".wav"), nullptr);
        EXPECT_GT(Num(f, 5), 0);
        Clump* clump =
            ReadChunkOf(Rel(f[0]), CHUNK_CLUMP, [](Stream* s) { return ClumpStreamRead(s); });
        ASSERT_NE(clump, nullptr) << f[0];
        const std::vector<Atomic*> atomics = AtomicsOf(clump);
        ASSERT_EQ(atomics.size(), 1u);
        const Sphere& bound = atomics[0]->geometry->morphTargets[0].boundingSphere;
        EXPECT_GT(bound.radius, 2.0f);
        EXPECT_LT(bound.radius, 8.0f); // fits an atrium of three blocks
        ClumpDestroy(clump);
        Image* picture = ImageRead((Folder() + "/" + Rel(f[2])).c_str());
        ASSERT_NE(picture, nullptr) << f[2];
        EXPECT_EQ(picture->width, w);
        EXPECT_EQ(picture->height, h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = picture->pixels + y * picture->stride + x * 4;
                sheet[(size_t(y) * (rows.size() - 1) + (r - 1)) * w + size_t(x)] =
                    0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            }
        }
        ImageDestroy(picture);
    }
    EXPECT_TRUE(WriteTestPng((OutputDir() + "/promotions.png").c_str(), sheet,
                             w * static_cast<int>(rows.size() - 1), h));
}

} // namespace
