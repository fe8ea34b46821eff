// The tagged-text tree over arbitrary file contents: read, searched, edited,
// saved and read again.
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/services/tagtree.h"
#include "tests/fuzz/fuzz_temp_file.h"

// Puts the input in a temporary file, loads it as a tag tree, saves it, edits it, and sends the
// result through a second save and load. The tree has a current node: searches move it, and
// additions and removals work from it, so the order of calls decides what each edit touches.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = FuzzWriteTemp("tagtree", data, size);
    if (path.empty()) return 0;
    std::string out = path + ".out";
    TagTree tree;
    tree.Load(path.c_str());
    tree.Save(out.c_str());

    // The edits of the advert cache writer, then removals from the deepest level.
    if (!tree.FindAtDepth("ADVERTS", 1)) tree.AddChild("ADVERTS");
    // Searches again so that an ADVERTS node added just now is selected as well.
    tree.FindAtDepth("ADVERTS", 1);
    // The closing bracket keeps ADVERT_1 from matching a longer name such as ADVERT_12.
    if (tree.FindChild("ADVERT_1>")) tree.RemoveCurrent();
    tree.AddChild("ADVERT_1");
    if (tree.FindChild("ADVERT_1>")) {
        tree.AddChild("MASSIVE_ID");
        tree.FindChild("MASSIVE_ID");
        tree.AddValue("5");
    }
    for (int i = 0; i < 4; ++i) {
        // Each pass restarts from the root, because the pass before may have removed the current
        // node.
        tree.current = tree.root.get();
        if (tree.FindAtDepth("", 1) && !tree.levels.empty()) {
            tree.FindAtDepth(tree.levels.back().empty() ? "" : "<", 0);
            tree.FindNextSibling("");
            tree.Values();
            tree.RemoveCurrent();
        }
    }
    tree.Save(out.c_str());
    tree.Load(out.c_str());
    tree.RemoveCurrent();
    tree.FindChild("");
    return 0;
}

extern "C" void MallFuzzSeeds(void (*emit)(const char* name, const uint8_t* data, size_t size)) {
    TagTree tree;
    tree.AddChild("ADVERTS");
    tree.FindChild("ADVERTS");
    for (const char* advert : {"ADVERT_1", "ADVERT_12"}) {
        // The previous advert is still current here, so ADVERTS is selected again before the next
        // one is added.
        tree.FindAtDepth("ADVERTS", 1);
        tree.AddChild(advert);
        tree.FindChild((std::string(advert) + ">").c_str());
        const char* children[][2] = {
            {"MASSIVE_ID", "42"}, {"MASSIVE_NAME", "Cola\n"}, {"TEXTURE_NAME", "advert01\n"}};
        for (const auto& child : children) {
            tree.AddChild(child[0]);
            tree.FindChild(child[0]);
            tree.AddValue(child[1]);
            // Steps back up to the advert; otherwise the next child would be nested inside this
            // one.
            tree.current = tree.current->parent;
        }
    }
    const std::string& path = FuzzTempPath("tagtree");
    tree.Save(path.c_str());
    std::string cache = FuzzReadFile(path);
    emit("adverts", reinterpret_cast<const uint8_t*>(cache.data()), cache.size());
    // Mixes line endings, a stray closing tag, wrongly nested tags, a value of 1100 characters and
    // a tag left open at the end.
    std::string odd = "# comment\r\n</STRAY>\r\n<A>\r\nx\r\n<B>\r\n</A>\r\n</A>\r\n<C>\n" +
                      std::string(1100, 'v') + "\n<D>";
    emit("odd", reinterpret_cast<const uint8_t*>(odd.data()), odd.size());
}
