#include "tools/mkdata/adclient.h"

#include <string>

#include "tools/mkdata/engineenv.h"
#include "tools/mkdata/textures.h"

namespace mkdata {

namespace {

// An advert of the board's size: a brand on a coloured ground with a slogan.
Canvas Advert(const Typeface& face, const std::string& brand, const std::string& slogan,
              Colour ground, Colour ink) {
    Canvas c(128, 64, ground);
    // The panel leaves a 3-pixel rim of plain ground on each side (3 + 122 = 125 of 128 across, 3
    // + 58 = 61 of 64 down).
    c.FillRoundRect(3, 3, 122, 58, 7, Mix(ground, ink, 0.15f));
    face.DrawCentred(c, brand, 20, 64, 30, ink, false);
    face.DrawCentred(c, slogan, 11, 64, 50, ink, false);
    return c;
}

} // namespace

void WriteAdClientData(OutputSet& out, const Typeface& face) {
    const std::string dir = "adclient/";
    out.Add(dir + "zesta_cola.png", EncodePng(Advert(face, "Zesta Cola", "fizz for the floors",
                                                     {200, 30, 40, 255}, {255, 240, 220, 255})));
    {
        // The engine session is held for the BMP alone and ends with this block; EncodePng goes
        // through libpng without it.
        EngineSession engine;
        out.Add(dir + "brickworks.bmp",
                EncodeBmp(Advert(face, "Brickworks", "made for mall miles", {40, 110, 60, 255},
                                 {250, 250, 230, 255})));
    }
    // A picture in a format the game cannot read: the board keeps what it shows.
    const std::string jpeg = "\xFF\xD8\xFF\xE0 orbit coffee, not a picture the game reads\xFF\xD9";
    out.Add(dir + "orbit_coffee.jpg", Bytes(jpeg.begin(), jpeg.end()));
    // count must equal the number of numbered fileN/idN/nameN/typeN groups below it.
    out.AddText(dir + "media.ini",
                "; Media the offline advertising client hands out, per board texture.\n"
                "[Client]\n"
                "Game=lbzccfg_4_mf_sp\n"
                "Zone=plazmor\n"
                "ZoneDelay=2\n"
                "DownloadDelay=3\n"
                "RefreshDelay=1800\n"
                "\n"
                "[advboard]\n"
                "count=3\n"
                "file1=zesta_cola.png\nid1=101\nname1=Zesta Cola\ntype1=1002\n"
                "file2=brickworks.bmp\nid2=102\nname2=Brickworks shoes\ntype2=1003\n"
                "file3=orbit_coffee.jpg\nid3=103\nname3=Orbit Coffee\ntype3=1001\n");
}

} // namespace mkdata
