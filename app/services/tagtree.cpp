/*
 * Holds tagged text as a tree and reads and writes it one line per tag or value. Parents own their
 * children, while the lists by depth hold plain pointers to the same nodes, so adding and removing
 * must keep both in step. Searches, additions and removal work from a cursor, `current`, which a
 * failed search leaves where it was.
 */
#include "app/services/tagtree.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "platform/files/files.h"

namespace {

constexpr size_t kPieceBytes = 1024;

// Matches part of the name, so "item" finds both "<item>" and "<items>"; null matches every node.
bool Contains(const TagNode* node, const char* text) {
    return node->name.find(text ? text : "") != std::string::npos;
}

void WriteNode(const TagNode& node, std::string& out) {
    out += node.name;
    for (const std::string& value : node.values) {
        out += value;
        if (value.empty() || value.back() != '\n') out += '\n';
    }
    for (const auto& child : node.children) WriteNode(*child, out);
    // A node with no content gets a blank line, which Load reads back as one empty value; saving
    // that again gives the same text.
    if (node.children.empty() && node.values.empty()) out += '\n';
    if (node.name.empty()) {
        out += "/\n";
    } else {
        // Builds the closing tag by putting a slash after the first character: "<item>\n" gives
        // "</item>\n". The line end comes from the name itself.
        out += node.name[0];
        out += '/';
        out.append(node.name, 1);
    }
}

void Collect(TagNode* node, std::unordered_set<TagNode*>& nodes) {
    nodes.insert(node);
    for (const auto& child : node->children) Collect(child.get(), nodes);
}

} // namespace

TagTree::TagTree() { MakeRoot(); }

TagTree::~TagTree() = default;

// Leaves no root and no cursor, so additions and searches fail until MakeRoot runs again.
void TagTree::Clear() {
    current = nullptr;
    levels.clear();
    deepest = 0;
    root.reset();
}

void TagTree::MakeRoot() {
    Clear();
    root = std::make_unique<TagNode>();
    root->name = "root";
    levels.push_back({root.get()});
    current = root.get();
}

TagNode* TagTree::Attach(TagNode* parent, std::string name) {
    // A parent at kMaxDepth takes no children; Load treats the null as a failed file.
    if (!parent || parent->depth >= kMaxDepth) return nullptr;
    auto node = std::make_unique<TagNode>();
    node->name = std::move(name);
    node->depth = static_cast<uint8_t>(parent->depth + 1);
    node->parent = parent;
    if (node->depth >= levels.size()) {
        levels.resize(node->depth + 1u);
        deepest = node->depth;
    }
    levels[node->depth].push_back(node.get());
    parent->children.push_back(std::move(node));
    return parent->children.back().get();
}

int TagTree::Load(const char* path) {
    MakeRoot();
    FILE* file = path ? platform::OpenFile(path, "r") : nullptr;
    if (!file) return 0;
    bool tooDeep = false;
    std::string piece;
    int c = 0;
    while (!tooDeep && c != EOF) {
        piece.clear();
        // A longer line is cut into pieces of 1024 bytes, each handled as a line of its own: a
        // value of 1500 characters becomes two, of 1024 and 476.
        while (piece.size() < kPieceBytes && (c = std::fgetc(file)) != EOF) {
            piece += static_cast<char>(c);
            if (c == '\n') break;
        }
        if (piece.empty()) break;
        if (piece[0] == '<') {
            if (piece.size() > 1 && piece[1] == '/') {
                // A closing tag just moves up one level; its name is not compared, and at the root
                // it is ignored.
                if (current->parent) current = current->parent;
            } else {
                TagNode* node = Attach(current, piece);
                if (node) {
                    current = node;
                } else {
                    tooDeep = true;
                }
            }
        } else if (piece[0] != '#') {
            if (piece.back() == '\n') piece.pop_back();
            current->values.push_back(piece);
        }
    }
    std::fclose(file);
    // A file nested too deeply is rejected whole, leaving a bare root rather than half a tree.
    if (tooDeep) {
        MakeRoot();
        return 0;
    }
    current = root.get();
    return 1;
}

int TagTree::Save(const char* path) const {
    std::string out;
    if (root) {
        for (const auto& child : root->children) WriteNode(*child, out);
    }
    FILE* file = path ? platform::OpenFile(path, "w") : nullptr;
    if (!file) return 0;
    bool ok = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    ok = std::fclose(file) == 0 && ok;
    return ok ? 1 : 0;
}

int TagTree::FindChild(const char* name) {
    if (!current) return 0;
    for (const auto& child : current->children) {
        if (Contains(child.get(), name)) {
            current = child.get();
            return 1;
        }
    }
    return 0;
}

int TagTree::FindNextSibling(const char* name) {
    if (!current || !current->parent) return 0;
    const auto& siblings = current->parent->children;
    auto it = std::find_if(siblings.begin(), siblings.end(),
                           [this](const auto& node) { return node.get() == current; });
    for (++it; it < siblings.end(); ++it) {
        if (Contains(it->get(), name)) {
            current = it->get();
            return 1;
        }
    }
    return 0;
}

int TagTree::FindAtDepth(const char* name, int fromRoot) {
    const TagNode* from = fromRoot ? root.get() : current;
    if (!from) return 0;
    // Scans whole levels downwards, starting with the node's own, so the hit may be the current
    // node or lie outside its subtree.
    for (size_t depth = from->depth; depth <= deepest && depth < levels.size(); ++depth) {
        for (TagNode* node : levels[depth]) {
            if (Contains(node, name)) {
                current = node;
                return 1;
            }
        }
    }
    return 0;
}

// Brings the name into the form Load stores: "ad" and "<ad>" both become "<ad>\n". The cursor
// stays on the parent, so repeated calls add siblings.
int TagTree::AddChild(const char* name) {
    std::string tag = name ? name : "";
    if (tag.empty() || tag.front() != '<') tag.insert(0, "<");
    if (tag.back() != '>') tag += '>';
    tag += '\n';
    return Attach(current, std::move(tag)) ? 1 : 0;
}

void TagTree::AddValue(std::string value) {
    if (current) current->values.push_back(std::move(value));
}

const std::vector<std::string>& TagTree::Values() const {
    static const std::vector<std::string> kNone;
    return current ? current->values : kNone;
}

void TagTree::RemoveCurrent() {
    if (!current) return;
    TagNode* parent = current->parent;
    // Removing the root empties the tree altogether.
    if (!parent) {
        Clear();
        return;
    }
    // The node and its descendants leave the depth lists before they are deleted.
    std::unordered_set<TagNode*> gone;
    Collect(current, gone);
    for (size_t depth = current->depth; depth < levels.size(); ++depth) {
        std::erase_if(levels[depth], [&gone](TagNode* node) { return gone.count(node) != 0; });
    }
    // This deletes the subtree, so the cursor moves to the parent straight after.
    std::erase_if(parent->children, [this](const auto& node) { return node.get() == current; });
    current = parent;
}
