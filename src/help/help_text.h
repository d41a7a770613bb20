// The help screen's text: 32 lines shown on rows 6 to 37 and the end marker.
// "~N" colours the N characters after the digit yellow; the mark itself is not
// shown, so each line is 70 characters wide on the screen.
#pragma once

#include <array>
#include <string_view>

namespace he {

inline constexpr std::string_view kHelpEndMarker = "Einde";

inline constexpr std::array<std::string_view, 33> kHelpText{
    "                                                                      ",  // 70 blanks
    "  ~4PgUp/~4PgDn een page terug of verder                                  ",
    "  ~6pijlto~5etsen een stap alle kanten op                                 ",
    "  ~4Home/~3End naar het begin of einde                                    ",
    "  ~1i een adres ingeven waar u naartoe wilt                             ",
    "  ~1e editen van de zichtbare pagina                                    ",
    "  ~3Tab in editmode kiezen tussen hex en ASCII                          ",
    "  ~5Enter is afsluiten editmode                                         ",
    "  ~2F2 terugschrijven na editen naar het bestand                        ",
    "  ~1q kiezen tussen hexadecimale en decimale adresweergave              ",
    "  Het bestand vergroten: Ga naar het einde, doe ~1e en schrijf bytes    ",
    "  na het einde, dan ~5Enter en dan ~2F2.                                  ",
    "  Het bestand verkleinen: Ga naar het einde, doe ~1e en ga met de       ",
    "  pijltoetsen 1 byte voorbij het einde, ~9Backspace , ~5Enter, ~2F2         ",
    "  Bytes er tussenuit: Manuoevreer naar de bytes die weg moeten, doe   ",
    "  ~1v en dan het aantal bytes in te vullen.                             ",
    "  Bytes invoegen: Manuoevreer naar de plaats, doe ~1t en dan ook weer   ",
    "  het aantal bytes invullen.                                          ",
    "  Met ~2F9 wordt de zichtbare page bewaard, en met ~3F10 wordt deze weer  ",
    "  opgehaald, waarna hij met ~2F2 naar de file geschreven kan worden.    ",
    "  Met ~1o kan een (nieuw) bestand geopend worden.                       ",
    "  Zoeken in ASCII gaat met ~1a, case selective met ~1A.                   ",
    "  Zoeken in hexadecimaal met ~1h en ook weer case selective met ~1H       ",
    "  ~2F3 is volgende zoeken. Er kan ook negatief gezocht worden, dus wat  ",
    "  het zoekwoord NIET is. Handig als er b.v. veel nullen in zitten.    ",
    "  Dit gaat door na de ~1a, ~1A, ~1h of ~1H eerst een ~8streepje in te           ",
    "  vullen, en dan ~5Enter. Dan het zoekwoord.                            ",
    "  Er kan ook op interval gezocht worden, b.v. ~8s*a*l*v*~8o*r*i*n en      ",
    "  dan mogen de tussensterretjes in de file alle waarden bevatten.     ",
    "  Het sterretje is te veranderen in een ander teken met ~1x.            ",
    "  Het programma afsluiten met ~3Esc.                                    ",
    "                                                                      ",  // 70 blanks
    kHelpEndMarker,
};

}  // namespace he
