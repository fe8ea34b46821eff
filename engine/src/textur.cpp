/*
 * Manages textures and the dictionaries that list them. Both kinds of object come from free lists
 * in the module's slice of the engine instance, which Globals finds only while the module is open.
 * TextureRead asks the find hook first, then the read hook, and lists a newly read texture in the
 * current dictionary. Textures are reference counted, and a dictionary gives up one reference per
 * texture when it is destroyed. TextureModuleOpen has to run before objects are created, and it
 * installs the default hooks and a default dictionary.
 */
#include "engine/src/textur.h"

#include <cstring>

#include "engine/src/engine.h"
#include "engine/src/plcore/err.h"
#include "engine/src/raster.h"
#include "engine/src/texread.h"

namespace {
constexpr uint32_t kTexturesPerBlock = 128;
constexpr uint32_t kDictionariesPerBlock = 5;

// The registry starts at the size of the bare struct. TextureModuleOpen takes the block size for
// its free list from here, so plugin data must be registered before the module is opened.
PluginRegistry s_textureRegistry = PluginRegistryMake(static_cast<int32_t>(sizeof(Texture)));
PluginRegistry s_dictionaryRegistry =
    PluginRegistryMake(static_cast<int32_t>(sizeof(TexDictionary)));
FreeList s_textureListRecord;
FreeList s_dictionaryListRecord;
int32_t s_textureOffset = -1;
int32_t s_textureOpenCount = 0;
TexDictionary* s_defaultDictionary = nullptr;

// Gives null before the first open and after the last close, which turns most entry points into
// harmless no-ops or null results at those times.
TextureModuleGlobals* Globals() {
    if (s_textureOpenCount == 0 || s_textureOffset < 0 || !g_engine) return nullptr;
    return reinterpret_cast<TextureModuleGlobals*>(reinterpret_cast<char*>(g_engine) +
                                                   s_textureOffset);
}

// An empty slot counts as failure, the same as a function that reports false.
bool Slot(int32_t slot, void* target, void* object, int32_t number) {
    StandardFunction f = g_engine->standardFunctions.slots[slot];
    return f && f(target, object, number);
}

// Copies a name into a 32-byte field, NUL-padded; longer names are cut to 31.
void CopyName(char* field, const char* name) {
    // Zeroing the whole field first supplies both the padding and the terminator, as the copy
    // below brings no NUL with it. A null name therefore leaves an empty one.
    std::memset(field, 0, TEXTURE_NAME_SIZE);
    if (!name) return;
    size_t length = std::strlen(name);
    if (length >= static_cast<size_t>(TEXTURE_NAME_SIZE)) {
        ErrorPost(ERR_ID_CORE, ERR_NAME_TOO_LONG);
        length = TEXTURE_NAME_SIZE - 1;
    }
    std::memcpy(field, name, length);
}

// Folds only the letters a to z; other bytes must match exactly.
char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool NamesEqualNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        if (FoldCase(*a) != FoldCase(*b)) return false;
        // The two characters are known to be equal here, so a NUL in a means b ends too.
        if (*a == '\0') return true;
    }
}

// Compares addresses only and never looks inside the dictionary, so it can be asked about one that
// may already be gone. The list is circular, with the head in the globals marking its end.
bool DictionaryListed(TextureModuleGlobals* g, const TexDictionary* dictionary) {
    for (EngineLink* l = g->dictionaries.next; l != &g->dictionaries; l = l->next) {
        if (LINK_OWNER(l, TexDictionary, inEngine) == dictionary) return true;
    }
    return false;
}
} // namespace

// The new texture starts with one reference, owned by the caller, and in no dictionary. On failure
// the raster is left alone and stays the caller's to destroy.
Texture* TextureCreate(Raster* raster) {
    TextureModuleGlobals* g = Globals();
    if (!g) return nullptr;
    auto* texture = static_cast<Texture*>(EngineFreeListAlloc(g->textureList));
    if (!texture) return nullptr;
    *texture = Texture{};
    texture->raster = raster;
    texture->dictionary = nullptr;
    LinkListInit(&texture->link);
    texture->filterAddressing = TEXTURE_DEFAULT_FILTER_ADDRESSING;
    texture->refCount = 1;
    // The plain fields are filled in first, so plugin constructors see a complete texture.
    if (!PluginRegistryInitObject(&s_textureRegistry, texture)) {
        EngineFreeListFree(g->textureList, texture);
        return nullptr;
    }
    return texture;
}

// Drops one reference. With a count of 2 it only goes down to 1 and the texture stays listed; the
// call that finds a count of 1 tears it down, together with its raster.
int32_t TextureDestroy(Texture* texture) {
    if (texture->refCount > 1) {
        --texture->refCount;
        return 1;
    }
    // Plugin destructors run first, while the raster and the dictionary link are still in place
    // for them to use.
    PluginRegistryDeInitObject(&s_textureRegistry, texture);
    if (texture->dictionary) {
        LinkListRemove(&texture->link);
        texture->dictionary = nullptr;
    }
    if (texture->raster) RasterDestroy(texture->raster);
    texture->raster = nullptr;
    texture->refCount = 0;
    // With the module closed there is no list to give the block back to, so this step is left out.
    if (TextureModuleGlobals* g = Globals()) EngineFreeListFree(g->textureList, texture);
    return 1;
}

Texture* TextureSetName(Texture* texture, const char* name) {
    CopyName(texture->name, name);
    return texture;
}

Texture* TextureSetMaskName(Texture* texture, const char* name) {
    CopyName(texture->maskName, name);
    return texture;
}

// A null raster is stored directly, while any other goes through the engine's slot, which may
// refuse and make this return null. The previous raster is not destroyed here, so a caller that
// replaces one must deal with it.
Texture* TextureSetRaster(Texture* texture, Raster* raster) {
    if (texture->watched && raster != texture->raster) EngineCountWatchedChange();
    if (!raster) {
        texture->raster = nullptr;
        return texture;
    }
    if (!Slot(STDFN_TEXTURE_SET_RASTER, texture, raster, 0)) return nullptr;
    return texture;
}

int32_t TextureRegisterPlugin(int32_t size, uint32_t id, PluginConstructor constructor,
                              PluginDestructor destructor, PluginCopier copy) {
    return PluginRegistryRegister(&s_textureRegistry, size, id, constructor, destructor, copy);
}

int32_t TextureGetPluginOffset(uint32_t id) {
    return PluginRegistryGetOffset(&s_textureRegistry, id);
}

PluginRegistry* TextureGetRegistry() { return &s_textureRegistry; }

// Returns 1 even when the module is closed and nothing was stored; TextureGetMipmapping then
// reports 0.
int32_t TextureSetMipmapping(int32_t flag) {
    if (TextureModuleGlobals* g = Globals()) g->mipmapping = flag;
    return 1;
}

int32_t TextureSetAutoMipmapping(int32_t flag) {
    if (TextureModuleGlobals* g = Globals()) g->autoMipmapping = flag;
    return 1;
}

int32_t TextureGetMipmapping() {
    TextureModuleGlobals* g = Globals();
    return g ? g->mipmapping : 0;
}

int32_t TextureGetAutoMipmapping() {
    TextureModuleGlobals* g = Globals();
    return g ? g->autoMipmapping : 0;
}

// Each successful call hands out one reference. A hit raises the count, while a fresh texture
// arrives with a count of 1 that its dictionary entry shares without adding to it. After two reads
// of one name the count is 2, so destroying the dictionary leaves the texture alive with 1.
Texture* TextureRead(const char* name, const char* maskName) {
    TextureModuleGlobals* g = Globals();
    if (!g || !name) return nullptr;
    // The lookup goes by name alone, so a hit ignores the mask name that was passed in.
    if (Texture* found = g->find(name)) {
        ++found->refCount;
        return found;
    }
    Texture* texture = g->read(name, maskName);
    if (!texture) {
        ErrorPost(ERR_ID_CORE, ERR_TEXTURE_NOT_FOUND);
        return nullptr;
    }
    // With no current dictionary the texture is returned unlisted.
    if (g->current) TexDictionaryAddTexture(g->current, texture);
    return texture;
}

bool RasterGenerateMipmaps(Raster* raster, Image* image) {
    TextureModuleGlobals* g = Globals();
    return g && g->mipmap(raster, image) != nullptr;
}

TexDictionary* TexDictionaryCreate() {
    TextureModuleGlobals* g = Globals();
    if (!g) return nullptr;
    auto* dictionary = static_cast<TexDictionary*>(EngineFreeListAlloc(g->dictionaryList));
    if (!dictionary) return nullptr;
    *dictionary = TexDictionary{};
    dictionary->object.type = TEX_DICTIONARY_OBJECT_TYPE;
    LinkListInit(&dictionary->textures);
    // Linked before the plugin constructors run, so a failure there has to take it out of the
    // engine's list again before the block is freed.
    LinkListAddHead(&g->dictionaries, &dictionary->inEngine);
    if (!PluginRegistryInitObject(&s_dictionaryRegistry, dictionary)) {
        LinkListRemove(&dictionary->inEngine);
        EngineFreeListFree(g->dictionaryList, dictionary);
        return nullptr;
    }
    return dictionary;
}

// Destroys the dictionary and drops one reference on each texture in it.
int32_t TexDictionaryDestroy(TexDictionary* dictionary) {
    TextureModuleGlobals* g = Globals();
    if (g && g->current == dictionary) g->current = nullptr;
    EngineLink* head = &dictionary->textures;
    for (EngineLink* l = head->next; l != head;) {
        // Fetched first, because TextureDestroy may free the block that holds this link.
        EngineLink* next = l->next;
        Texture* texture = LINK_OWNER(l, Texture, link);
        // A texture held elsewhere survives, unlisted.
        LinkListRemove(&texture->link);
        // Cleared so that TextureDestroy does not try to unlink the texture a second time.
        texture->dictionary = nullptr;
        TextureDestroy(texture);
        l = next;
    }
    PluginRegistryDeInitObject(&s_dictionaryRegistry, dictionary);
    LinkListRemove(&dictionary->inEngine);
    if (dictionary == s_defaultDictionary) s_defaultDictionary = nullptr;
    if (g) EngineFreeListFree(g->dictionaryList, dictionary);
    return 1;
}

// Moves the texture if it was listed elsewhere, since its single link can be in one list only. The
// reference count does not change.
Texture* TexDictionaryAddTexture(TexDictionary* dictionary, Texture* texture) {
    if (texture->dictionary) LinkListRemove(&texture->link);
    texture->dictionary = dictionary;
    LinkListAddHead(&dictionary->textures, &texture->link);
    return texture;
}

// Textures are added at the head, so of two with the same name the one added last is found.
Texture* TexDictionaryFindNamedTexture(TexDictionary* dictionary, const char* name) {
    EngineLink* head = &dictionary->textures;
    for (EngineLink* l = head->next; l != head; l = l->next) {
        Texture* texture = LINK_OWNER(l, Texture, link);
        if (NamesEqualNoCase(texture->name, name)) return texture;
    }
    return nullptr;
}

TexDictionary* TexDictionaryForAllTextures(TexDictionary* dictionary, TextureCallback callback,
                                           void* data) {
    EngineLink* head = &dictionary->textures;
    for (EngineLink* l = head->next; l != head;) {
        // Saved before the callback, which may therefore destroy the texture it is given or move
        // it to another dictionary. A null return from the callback ends the walk early, yet the
        // dictionary is still returned.
        EngineLink* next = l->next;
        if (!callback(LINK_OWNER(l, Texture, link), data)) break;
        l = next;
    }
    return dictionary;
}

TexDictionary* TexDictionarySetCurrent(TexDictionary* dictionary) {
    if (TextureModuleGlobals* g = Globals()) g->current = dictionary;
    return dictionary;
}

TexDictionary* TexDictionaryGetCurrent() {
    TextureModuleGlobals* g = Globals();
    return g ? g->current : nullptr;
}

int32_t TexDictionaryRegisterPlugin(int32_t size, uint32_t id, PluginConstructor constructor,
                                    PluginDestructor destructor, PluginCopier copy) {
    return PluginRegistryRegister(&s_dictionaryRegistry, size, id, constructor, destructor, copy);
}

int32_t TexDictionaryGetPluginOffset(uint32_t id) {
    return PluginRegistryGetOffset(&s_dictionaryRegistry, id);
}

PluginRegistry* TexDictionaryGetRegistry() { return &s_dictionaryRegistry; }

Texture* TextureFindDefault(const char* name) {
    TextureModuleGlobals* g = Globals();
    if (!g) return nullptr;
    // A current dictionary limits the search to itself. Only when there is none are all
    // dictionaries searched, starting with the newest.
    if (g->current) return TexDictionaryFindNamedTexture(g->current, name);
    for (EngineLink* l = g->dictionaries.next; l != &g->dictionaries; l = l->next) {
        if (Texture* t =
                TexDictionaryFindNamedTexture(LINK_OWNER(l, TexDictionary, inEngine), name)) {
            return t;
        }
    }
    return nullptr;
}

TextureModuleGlobals* TextureGetModuleGlobals() { return Globals(); }

// Returns the instance, or null after releasing whatever had been created up to the failure.
void* TextureModuleOpen(void* instance, int32_t offset, int32_t) {
    s_textureOffset = offset;
    auto* g = reinterpret_cast<TextureModuleGlobals*>(static_cast<char*>(instance) + offset);
    *g = TextureModuleGlobals{};
    g->textureList = FreeListCreate(static_cast<uint32_t>(s_textureRegistry.size),
                                    kTexturesPerBlock, 4, 1, &s_textureListRecord);
    if (!g->textureList) return nullptr;
    g->dictionaryList = FreeListCreate(static_cast<uint32_t>(s_dictionaryRegistry.size),
                                       kDictionariesPerBlock, 4, 1, &s_dictionaryListRecord);
    if (!g->dictionaryList) {
        FreeListDestroy(g->textureList);
        g->textureList = nullptr;
        return nullptr;
    }
    LinkListInit(&g->dictionaries);
    // Raised before the default dictionary is made, because TexDictionaryCreate goes through
    // Globals, which gives null while the count is 0. Globals also works from g_engine, so that
    // must already point at this instance.
    ++s_textureOpenCount;
    s_defaultDictionary = TexDictionaryCreate();
    if (!s_defaultDictionary) {
        --s_textureOpenCount;
        FreeListDestroy(g->dictionaryList);
        FreeListDestroy(g->textureList);
        g->dictionaryList = g->textureList = nullptr;
        return nullptr;
    }
    g->current = s_defaultDictionary;
    g->mipmapping = 0;
    g->autoMipmapping = 0;
    // These are only defaults: TextureRead and the readers call through the slice, so a hook
    // replaced after opening takes effect at the next call.
    g->read = TextureReadDefault;
    g->find = TextureFindDefault;
    g->mipmap = RasterGenerateMipmapsDefault;
    g->mipLevelName = TextureMipLevelName;
    return instance;
}

// The default dictionary goes first, while the free lists and the open count are still valid, so
// its textures can return their blocks. Only then are the lists destroyed and the count lowered.
void* TextureModuleClose(void* instance, int32_t offset, int32_t) {
    s_textureOffset = offset;
    auto* g = reinterpret_cast<TextureModuleGlobals*>(static_cast<char*>(instance) + offset);
    // The list check makes sure the dictionary belongs to the slice being closed before it is
    // destroyed.
    if (s_defaultDictionary && DictionaryListed(g, s_defaultDictionary)) {
        TexDictionaryDestroy(s_defaultDictionary);
    }
    s_defaultDictionary = nullptr;
    g->current = nullptr;
    if (g->dictionaryList) FreeListDestroy(g->dictionaryList);
    if (g->textureList) FreeListDestroy(g->textureList);
    g->dictionaryList = g->textureList = nullptr;
    if (s_textureOpenCount > 0) --s_textureOpenCount;
    return instance;
}
