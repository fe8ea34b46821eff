/*
 * Fills one OutputSet by calling the writers one after another, with the typefaces opened once and
 * lent to those that draw text. A writer that reads back what others have added must come after
 * them, so the order of calls matters.
 */
#include "tools/mkdata/generate.h"

#include "tools/mkdata/adclient.h"
#include "tools/mkdata/icons.h"
#include "tools/mkdata/langtext.h"
#include "tools/mkdata/mallblocks.h"
#include "tools/mkdata/mallobjects.h"
#include "tools/mkdata/malltables.h"
#include "tools/mkdata/panels.h"
#include "tools/mkdata/parts.h"
#include "tools/mkdata/peopletables.h"
#include "tools/mkdata/promotions.h"
#include "tools/mkdata/scenarios.h"
#include "tools/mkdata/surfaces.h"
#include "tools/mkdata/worlds.h"

namespace mkdata {

void Generate(OutputSet& out) {
    const Faces faces;
    WriteStartPictures(out, faces);
    WriteLauncherPictures(out, faces);
    WriteFonts(out, faces);
    WriteSounds(out);
    WriteParticles(out);
    WriteMovie(out, faces);
    WriteEngineFiles(out, faces.bold);
    WriteLangText(out);
    WriteSurfaceTextures(out);
    WriteMallBlocks(out);
    WriteMallTables(out);
    WriteAdClientData(out, faces.bold);
    WriteAnimatedScreen(out, faces);
    WriteMallObjects(out);
    // Looks up models and textures in `out` and throws DataError when a model is missing, so the
    // writers that add them must run first.
    WriteCatalogueIcons(out, faces);
    WriteMainPanelArt(out, faces);
    WriteFrontEndArt(out, faces);
    WritePeopleTables(out);
    WritePromotions(out, faces.regular);
    WriteScenarioMaps(out);
    WriteMapThumbnails(out);
    WriteSetupFile(out);
}

} // namespace mkdata
