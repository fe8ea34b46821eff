/*
 * Checks how TagTree reads tagged lines into nodes, edits them around a current node and writes
 * them back. The fixture's RoundTrip loads a text and saves it again, and the tests compare the
 * saved text or walk the tree with the Find calls. A successful search moves current, while
 * AddChild, AddValue and RemoveCurrent act on the node it points to, so the order of searches and
 * edits matters throughout.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/services/tagtree.h"
#include "tests/support/temp_dir.h"

namespace {

// One advert's name is the beginning of the other's, which makes partial matches visible. The text
// is already laid out the way Save writes it, so it must come back unchanged.
const char kAdverts[] = "<ADVERTS>\n"
                        "<ADVERT_1>\n"
                        "<MASSIVE_ID>\n"
                        "42\n"
                        "</MASSIVE_ID>\n"
                        "<MASSIVE_NAME>\n"
                        "Cola Board\n"
                        "</MASSIVE_NAME>\n"
                        "<TEXTURE_NAME>\n"
                        "advert01\n"
                        "</TEXTURE_NAME>\n"
                        "</ADVERT_1>\n"
                        "<ADVERT_12>\n"
                        "<MASSIVE_ID>\n"
                        "7\n"
                        "</MASSIVE_ID>\n"
                        "</ADVERT_12>\n"
                        "</ADVERTS>\n";

// The tree is kept between calls within a test, so each Load also has to replace whatever the
// previous one left behind.
class TagTrees : public ::testing::Test {
protected:
    // Loads the text and saves the tree again.
    std::string RoundTrip(const std::string& text) {
        std::string in = dir.Write("in.xml", text);
        EXPECT_EQ(tree.Load(in.c_str()), 1);
        EXPECT_EQ(tree.Save(dir.File("out.xml").c_str()), 1);
        return dir.Read("out.xml");
    }
    TempDir dir;
    TagTree tree;
};

TEST_F(TagTrees, AnAdvertCacheIsReadEditedAndSavedBack) {
    EXPECT_EQ(RoundTrip(kAdverts), kAdverts);

    // The cache writer: find or add ADVERTS, replace ADVERT_1, add ADVERT_2.
    ASSERT_EQ(tree.FindAtDepth("ADVERTS", 1), 1);
    ASSERT_EQ(tree.FindChild("ADVERT_1>"), 1);
    // Takes the whole subtree away and moves current to the parent, as the next check shows.
    tree.RemoveCurrent();
    EXPECT_EQ(tree.current->name, "<ADVERTS>\n");
    // Searches include the '>': "ADVERT_1" alone would also find ADVERT_12.
    for (std::string advert : {"ADVERT_1", "ADVERT_2"}) {
        // The previous round leaves current on an advert, so the search starts again from the top;
        // otherwise the new advert would be added beneath the old one.
        ASSERT_EQ(tree.FindAtDepth("ADVERTS", 1), 1);
        ASSERT_EQ(tree.AddChild(advert.c_str()), 1);
        advert += '>';
        ASSERT_EQ(tree.FindChild(advert.c_str()), 1);
        // One value comes without a line end and two with one; each must be saved as a single
        // line.
        const char* children[][2] = {
            {"MASSIVE_ID", "5"}, {"MASSIVE_NAME", "Shoes\n"}, {"TEXTURE_NAME", "advert02\n"}};
        for (const auto& child : children) {
            ASSERT_EQ(tree.AddChild(child[0]), 1);
            ASSERT_EQ(tree.FindChild(child[0]), 1);
            tree.AddValue(child[1]);
            // AddChild leaves current where it is, but FindChild moved it down to the new child.
            // Going back to the advert makes the next child a sibling and not a grandchild.
            ASSERT_EQ(tree.FindAtDepth(advert.c_str(), 1), 1);
        }
    }
    // The removed node's children are gone from the depth lists too.
    ASSERT_EQ(tree.FindAtDepth("MASSIVE_ID", 1), 1);
    EXPECT_EQ(tree.current->parent->name, "<ADVERT_12>\n");
    EXPECT_EQ(tree.Values(), std::vector<std::string>{"7"});

    ASSERT_EQ(tree.Save(dir.File("out.xml").c_str()), 1);
    std::string added = "<MASSIVE_ID>\n5\n</MASSIVE_ID>\n<MASSIVE_NAME>\nShoes\n</MASSIVE_NAME>\n"
                        "<TEXTURE_NAME>\nadvert02\n</TEXTURE_NAME>\n";
    // New nodes are appended, so the replaced ADVERT_1 now follows ADVERT_12.
    EXPECT_EQ(dir.Read("out.xml"),
              "<ADVERTS>\n<ADVERT_12>\n<MASSIVE_ID>\n7\n</MASSIVE_ID>\n</ADVERT_12>\n"
              "<ADVERT_1>\n" +
                  added + "</ADVERT_1>\n<ADVERT_2>\n" + added +
                  "</ADVERT_2>\n"
                  "</ADVERTS>\n");
}

TEST_F(TagTrees, FindingByPartOfTheName) {
    RoundTrip(kAdverts);
    EXPECT_EQ(tree.FindChild("ADVERT"), 1); // also matches ADVERTS
    EXPECT_EQ(tree.current->name, "<ADVERTS>\n");
    EXPECT_EQ(tree.FindChild("ADVERT_"), 1);
    EXPECT_EQ(tree.current->name, "<ADVERT_1>\n");
    EXPECT_EQ(tree.FindNextSibling("ADVERT_"), 1);
    EXPECT_EQ(tree.current->name, "<ADVERT_12>\n");
    // A search that fails returns 0 and leaves current where it was.
    EXPECT_EQ(tree.FindNextSibling("ADVERT_"), 0);
    EXPECT_EQ(tree.current->name, "<ADVERT_12>\n");
    EXPECT_EQ(tree.FindChild("NONE"), 0);
    // The second argument chooses the starting depth: 0 starts at the depth of current, and 1
    // starts at the top. Current is ADVERT_12, yet the hit is the 42 under ADVERT_1, because the
    // search covers whole levels and not just its own children.
    EXPECT_EQ(tree.FindAtDepth("MASSIVE_ID", 0), 1);          // from the current depth down,
    EXPECT_EQ(tree.Values(), std::vector<std::string>{"42"}); // anywhere in the tree
    EXPECT_EQ(tree.FindAtDepth("ADVERT_1", 0), 0);            // shallower nodes are not searched
    EXPECT_EQ(tree.FindAtDepth("", 1), 1); // an empty text matches the first node
    EXPECT_EQ(tree.current, tree.root.get());
    // The root has depth 0, so ADVERTS is at 1, the adverts at 2 and their fields at 3.
    EXPECT_EQ(tree.deepest, 3);

    // An added name equals the name read from its tag line.
    ASSERT_EQ(tree.AddChild("X"), 1);
    // Brackets already present are not doubled, so both spellings give the same form of name.
    ASSERT_EQ(tree.AddChild("<Y>"), 1);
    EXPECT_EQ(tree.root->children.back()->name, "<Y>\n");
    EXPECT_EQ(tree.root->children[tree.root->children.size() - 2]->name, "<X>\n");
}

TEST_F(TagTrees, LinesValuesAndClosingLines) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const std::string line1023(1023, 'v');
    // A closing line's name is not compared: in the second case the first closing line says A but
    // ends B, so the 2 after it belongs to A. One read takes up to 1024 characters including the
    // line end, so 1023 fit, while 1025 are split into 1024 and 1.
    const Case cases[] = {
        {"a leaf gains an empty line", "<A>\nx\n<B>\n</B>\n</A>\n", "<A>\nx\n<B>\n\n</B>\n</A>\n"},
        {"closing lines close the innermost node", "<A>\n<B>\n1\n</A>\n2\n</B>\n",
         "<A>\n2\n<B>\n1\n</B>\n</A>\n"}, // values come before children
        {"comments are dropped", "# cache\n<A>\n# note\nx\n</A>\n", "<A>\nx\n</A>\n"},
        {"empty lines are values", "<A>\n\n\n</A>\n", "<A>\n\n\n</A>\n"},
        {"CRLF", "<A>\r\nx\r\n</A>\r\n", "<A>\nx\n</A>\n"},
        {"stray closing at the root", "</A>\n<A>\nx\n</A>\n</B>\ny\n", "<A>\nx\n</A>\n"},
        {"truncated", "<A>\n<B>\nx", "<A>\n<B>\nx\n</B>\n</A>\n"},
        {"1023 characters fit in one read", "<A>\n" + line1023 + "\n</A>\n",
         "<A>\n" + line1023 + "\n</A>\n"},
        {"longer lines are split", "<A>\n" + line1023 + "vv\n</A>\n",
         "<A>\n" + line1023 + "v\nv\n</A>\n"},
        {"empty file", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RoundTrip(c.in), c.out) << c.name;
    }
    // Values at the root are kept but the root itself is not written.
    RoundTrip("</A>\ny\n");
    EXPECT_EQ(tree.Values(), std::vector<std::string>{"y"});
}

TEST_F(TagTrees, NestingDepthIsBounded) {
    std::string deep;
    for (int i = 0; i < TagTree::kMaxDepth; ++i) deep += "<N>\n";
    // Each level is saved as an opening line of 4 characters and a closing line of 5, which makes
    // 9. The extra 1 is the empty line written in the innermost leaf.
    EXPECT_EQ(RoundTrip(deep).size(), TagTree::kMaxDepth * 9u + 1);
    EXPECT_EQ(tree.deepest, TagTree::kMaxDepth);
    ASSERT_EQ(tree.FindAtDepth("N", 1), 1);
    // Goes down one level per call and stops at the innermost node, because the failing search
    // leaves current there.
    while (tree.FindChild("N")) {
    }
    EXPECT_EQ(tree.current->depth, TagTree::kMaxDepth);
    EXPECT_EQ(tree.AddChild("M"), 0);
    EXPECT_TRUE(tree.current->children.empty());

    std::string tooDeep = dir.Write("deep.xml", deep + "<N>\nx\n");
    // One level too many fails the whole load. The nodes read before that point are dropped,
    // leaving an empty root as current.
    EXPECT_EQ(tree.Load(tooDeep.c_str()), 0);
    ASSERT_NE(tree.root, nullptr);
    EXPECT_TRUE(tree.root->children.empty());
    EXPECT_EQ(tree.current, tree.root.get());
}

TEST_F(TagTrees, EveryOperationIsSafeWithoutACurrentNode) {
    // A failed load still leaves a root in place, so the tree has to be emptied by removing that
    // root.
    EXPECT_EQ(tree.Load(dir.File("missing.xml").c_str()), 0);
    EXPECT_EQ(tree.current, tree.root.get());
    tree.RemoveCurrent(); // removing the root clears the tree
    EXPECT_EQ(tree.root, nullptr);
    EXPECT_EQ(tree.FindChild(""), 0);
    EXPECT_EQ(tree.FindNextSibling(""), 0);
    EXPECT_EQ(tree.FindAtDepth("", 0), 0);
    EXPECT_EQ(tree.FindAtDepth("", 1), 0);
    EXPECT_EQ(tree.AddChild("A"), 0);
    tree.AddValue("v");
    EXPECT_TRUE(tree.Values().empty());
    tree.RemoveCurrent();
    // Without a root, saving still succeeds and writes an empty file.
    EXPECT_EQ(tree.Save(dir.File("empty.xml").c_str()), 1);
    EXPECT_EQ(dir.Read("empty.xml"), "");

    // Saving where no file can be made fails.
    EXPECT_EQ(tree.Save(dir.File("nofolder/out.xml").c_str()), 0);
    // The path names an existing folder, which cannot be opened as a file for writing.
    EXPECT_EQ(tree.Save(dir.Path().string().c_str()), 0);
    EXPECT_EQ(tree.Save(nullptr), 0);
    EXPECT_EQ(tree.Load(nullptr), 0);
}

} // namespace
