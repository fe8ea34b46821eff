// A tree of named nodes kept as a line-based text file: a line starting with
// '<' opens a child of the open node (the whole line, line break included, is
// its name), one starting with "</" closes the open node whatever it names, a
// line starting with '#' is a comment, and any other line is a value of the
// open node. Nodes are found by a part of their name. The advert cache index
// is such a file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TagNode {
    std::string name; // the tag line, such as "<ADVERTS>\n"
    uint8_t depth = 0;
    std::vector<std::string> values;
    TagNode* parent = nullptr;
    std::vector<std::unique_ptr<TagNode>> children;
};

class TagTree {
public:
    // Nodes nest at most this deep below the root.
    static constexpr int kMaxDepth = 255;

    // A tree with an empty root named "root".
    TagTree();
    ~TagTree();
    TagTree(const TagTree&) = delete;
    TagTree& operator=(const TagTree&) = delete;

    // Deletes every node; there is no root and no current node afterwards.
    void Clear();

    // Replaces the tree with the file's; the root is current afterwards.
    // 0 when the file cannot be opened, or when it nests deeper than kMaxDepth
    // (the tree is then left empty). Lines are read in pieces of at most 1024
    // bytes. A closing line at the root is ignored.
    int Load(const char* path);
    // Writes every child of the root; 0 when the file cannot be written.
    int Save(const char* path) const;

    // Each makes the first node whose name contains `name` current and returns
    // 1; 0 (current unchanged) when there is none or no current node.
    int FindChild(const char* name);       // among the current node's children
    int FindNextSibling(const char* name); // among the siblings after it
    // Depth by depth from the root's (fromRoot) or the current node's depth.
    int FindAtDepth(const char* name, int fromRoot);

    // Adds a child named "<name>" plus a line break to the current node (the
    // brackets are added where missing); the current node stays. 0 without a
    // current node or when the child would nest too deep.
    int AddChild(const char* name);
    void AddValue(std::string value);
    // The current node's values; empty without a current node.
    const std::vector<std::string>& Values() const;
    // Deletes the current node and its descendants; its parent becomes
    // current. Removing the root clears the tree.
    void RemoveCurrent();

    std::unique_ptr<TagNode> root;
    TagNode* current = nullptr;
    // levels[d]: every node of depth d in order of creation (not owned).
    std::vector<std::vector<TagNode*>> levels;
    uint8_t deepest = 0;

private:
    void MakeRoot();
    TagNode* Attach(TagNode* parent, std::string name);
};
