// The floor and wall texture lists that the shops and floor tools offer, from
// the one-column tables floors.csv and walls.csv (no header line; each line is
// the path of a texture picture, as a rule in a folder named "textures").
// With details off the pictures come from the folder "low" beside it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/framework/objlist.h"

struct Material;

// One entry of a texture list: a material wearing the texture.
class TextureRecord : public ListedObject {
public:
    Material* material = nullptr;
};

// The table's records: leading white space and empty lines skipped, line
// ends removed, each line cut to 255 characters.
std::vector<std::string> ParseTextureTable(const char* bytes, size_t size);
// The table file's records; none when it cannot be read or exceeds 1 MiB.
std::vector<std::string> ReadTextureTable(const char* path);

// The picture folder of a record, "" without a '/'. Without high detail a
// folder containing "textures" is cut there and ends in "low/" instead.
std::string TextureFolder(const std::string& record, bool highDetail);
// The file name after the last '/' without its last extension.
std::string TextureName(const std::string& record);

// Reads every record's texture (mipmapped, filter mode linear between linear
// mip levels) into a new record at the head of the list, so the table's first
// line ends up as the list's last record.
void LoadTextureList(const char* csvPath, ObjectList* list, bool highDetail);
// Re-reads the pixels of the listed textures from the detailed or the reduced
// folder, pairing lines from the first with records from the last.
void ReloadTextureList(const char* csvPath, ObjectList* list, bool highDetail);
// Destroys every record's material and the records, then the list.
void DestroyTextureList(ObjectList*& list);
