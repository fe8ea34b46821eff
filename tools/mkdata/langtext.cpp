/*
 * Builds the text of lang.csv, the game's numbered texts, and adds it to an OutputSet. A fixed
 * table holds the static texts in English, French and Spanish, and WriteLangText merges it with
 * the run of ids from 0, filling each gap with a placeholder. A second section reserves lines for
 * names registered at run time. The merge walks the table once and never looks back, so the table
 * must stay in ascending id order. Each static column passes CheckText on its way into the file,
 * and a bad text or a misplaced id stops the work with a DataError.
 */
#include "tools/mkdata/langtext.h"

#include <string>

namespace mkdata {

namespace {

// A static text in the three language columns.
struct Text {
    int id;
    // The first column, and the only one the dynamic lines take from the placeholder. Each entry
    // must give all three texts: one left out of the initializer would be a null pointer, which
    // CheckText cannot catch, because building a std::string from null is undefined.
    const char* english;
    // The second column. French sets a space before signs such as "?" and "!", which is harmless
    // here, since CheckText refuses spaces only at the two ends of a text.
    const char* french;
    // The last column, ended by the line break and not by a comma.
    const char* spanish;
};

// Ids the game shows; every other id up to the last is a placeholder. Texts
// hold no commas (the column separator) and are never just "0".
constexpr Text kTexts[] = {
    {1, "Options", "Options", "Opciones"},
    {2, "Management", "Gestion", "Gestión"},
    {3, "Build", "Construire", "Construir"},
    {4, "Floors", "Sols", "Suelos"},
    {5, "Walls", "Murs", "Paredes"},
    {6, "Units", "Locaux", "Locales"},
    {7, "Shops", "Boutiques", "Tiendas"},
    {8, "Special rooms", "Salles spéciales", "Salas especiales"},
    {9, "Objects", "Objets", "Objetos"},
    {10, "Previous page", "Page précédente", "Página anterior"},
    {11, "Next page", "Page suivante", "Página siguiente"},
    {12, "Settings", "Réglages", "Ajustes"},
    {13, "Save game", "Sauvegarder la partie", "Guardar partida"},
    {14, "Load game", "Charger une partie", "Cargar partida"},
    {15, "Demolish everything", "Tout démolir", "Demolerlo todo"},
    {16, "Return to the main menu?", "Revenir au menu principal ?", "¿Volver al menú principal?"},
    {19, "Demolish the whole mall?", "Démolir tout le centre commercial ?",
     "¿Demoler todo el centro comercial?"},
    {20, "This cannot be undone.", "Cette action est irréversible.", "No se puede deshacer."},
    {21, "Finances", "Finances", "Finanzas"},
    {22, "Mall statistics", "Statistiques du centre", "Estadísticas del centro"},
    {23, "Staff", "Personnel", "Personal"},
    {24, "Shoppers", "Clients", "Clientes"},
    {25, "Promotions", "Promotions", "Promociones"},
    {26, "Demolish mode", "Mode démolition", "Modo demolición"},
    {27, "Rotate left", "Tourner à gauche", "Girar a la izquierda"},
    {28, "Rotate right", "Tourner à droite", "Girar a la derecha"},
    {29, "Floor up", "Étage supérieur", "Planta superior"},
    {30, "Floor down", "Étage inférieur", "Planta inferior"},
    {31, "Messages", "Messages", "Mensajes"},
    {32, "Show lower floors", "Afficher les étages inférieurs", "Mostrar plantas inferiores"},
    {33, "Details", "Détails", "Detalles"},
    {34, "Sound effects", "Effets sonores", "Efectos de sonido"},
    {35, "Music", "Musique", "Música"},
    {36, "Shadows", "Ombres", "Sombras"},
    {38, "Unsaved progress will be lost.", "La progression non sauvegardée sera perdue.",
     "Se perderá el progreso no guardado."},
    {39, "A saved game with this name exists.", "Une partie porte déjà ce nom.",
     "Ya existe una partida con este nombre."},
    {40, "Overwrite it?", "L'écraser ?", "¿Sobrescribirla?"},
    {41, "Load this game?", "Charger cette partie ?", "¿Cargar esta partida?"},
    {42, "The current game will be lost.", "La partie en cours sera perdue.",
     "Se perderá la partida actual."},
    {43, "Delete this saved game?", "Supprimer cette sauvegarde ?",
     "¿Borrar esta partida guardada?"},
    {44, "It cannot be recovered.", "Elle ne pourra pas être récupérée.", "No se podrá recuperar."},
    {45, "Delete this folder?", "Supprimer ce dossier ?", "¿Borrar esta carpeta?"},
    {46, "Only empty folders can be deleted.", "Seuls les dossiers vides peuvent être supprimés.",
     "Solo se pueden borrar carpetas vacías."},
    // The prompt over the new folder box's typing field.
    {47, "Name the new folder", "Nom du nouveau dossier", "Nombre de la carpeta nueva"},
    {48, "Build a new floor?", "Construire un nouvel étage ?", "¿Construir una nueva planta?"},
    {49, "The new floor is added on top.", "Le nouvel étage s'ajoute au sommet.",
     "La nueva planta se añade arriba."},
    {50, "Start research", "Lancer la recherche", "Iniciar investigación"},
    {51, "Previous wall", "Mur précédent", "Pared anterior"},
    {52, "Next wall", "Mur suivant", "Pared siguiente"},
    {53, "Previous floor", "Sol précédent", "Suelo anterior"},
    {54, "Next floor", "Sol suivant", "Suelo siguiente"},
    {55, "Apply", "Appliquer", "Aplicar"},
    {56, "Cancel", "Annuler", "Cancelar"},
    {57, "Move", "Déplacer", "Mover"},
    {58, "Small unit", "Petit local", "Local pequeño"},
    {59, "Wide unit", "Local large", "Local ancho"},
    {60, "Deep unit", "Local profond", "Local profundo"},
    {61, "Large unit", "Grand local", "Local grande"},
    // 63-67, 70, 122 and 144 are set between a name and an amount.
    {63, "had the best month", "a réalisé le meilleur mois", "tuvo el mejor mes"},
    {64, "has lost a star", "a perdu une étoile", "ha perdido una estrella"},
    {65, "has gained a star", "a gagné une étoile", "ha ganado una estrella"},
    {66, "has closed down", "a fermé ses portes", "ha cerrado"},
    {67, "has outgrown the mall and left", "est devenu trop grand et a quitté le centre",
     "ha crecido demasiado y se ha ido del centro"},
    {68, "A thief has entered the mall!", "Un voleur est entré dans le centre !",
     "¡Un ladrón ha entrado en el centro!"},
    {69, "A thief has been arrested.", "Un voleur a été arrêté.", "Un ladrón ha sido detenido."},
    {70, "research is complete.", ": recherche terminée.", ": investigación terminada."},
    {71, "An outstanding year: shoppers rate the mall highly!",
     "Une année exceptionnelle : les clients adorent le centre !",
     "¡Un año excepcional: los clientes adoran el centro!"},
    {72, "A disastrous year: shoppers rate the mall very poorly!",
     "Une année désastreuse : les clients boudent le centre !",
     "¡Un año desastroso: los clientes suspenden el centro!"},
    {73, "100 visitors!", "100 visiteurs !", "¡100 visitantes!"},
    {74, "1000 visitors!", "1000 visiteurs !", "¡1000 visitantes!"},
    {75, "10000 visitors!", "10000 visiteurs !", "¡10000 visitantes!"},
    {76, "100000 visitors!", "100000 visiteurs !", "¡100000 visitantes!"},
    {77, "First anniversary!", "Premier anniversaire !", "¡Primer aniversario!"},
    {78, "Tenth anniversary!", "Dixième anniversaire !", "¡Décimo aniversario!"},
    {79, "Fiftieth anniversary!", "Cinquantième anniversaire !", "¡Quincuagésimo aniversario!"},
    {80, "Hundredth anniversary!", "Centième anniversaire !", "¡Centésimo aniversario!"},
    {81, "The mall has no entrance!", "Le centre n'a pas d'entrée !",
     "¡El centro no tiene entrada!"},
    {83, "Scenario complete!", "Scénario réussi !", "¡Escenario superado!"},
    {84, "Game over", "Partie terminée", "Fin de la partida"},
    {85, "You ran out of money.", "Vous n'avez plus d'argent.", "Te has quedado sin dinero."},
    {86, "The rating fell too low.", "La cote est tombée trop bas.",
     "La valoración ha caído demasiado."},
    {87, "Crime rose too high.", "La criminalité est trop élevée.",
     "La delincuencia ha subido demasiado."},
    {88, "Too few visitors came.", "Trop peu de visiteurs sont venus.",
     "Han venido muy pocos visitantes."},
    {89, "The cash target was missed.", "L'objectif de trésorerie n'est pas atteint.",
     "No se alcanzó el objetivo de dinero."},
    {90, "The rating target was missed.", "L'objectif de cote n'est pas atteint.",
     "No se alcanzó el objetivo de valoración."},
    {91, "The crime target was missed.", "L'objectif de criminalité n'est pas atteint.",
     "No se alcanzó el objetivo de delincuencia."},
    {92, "The visitor target was missed.", "L'objectif de visiteurs n'est pas atteint.",
     "No se alcanzó el objetivo de visitantes."},
    {93, "Pause", "Pause", "Pausa"},
    {94, "Normal speed", "Vitesse normale", "Velocidad normal"},
    {95, "Fast", "Rapide", "Rápido"},
    {96, "Very fast", "Très rapide", "Muy rápido"},
    {97, "Close", "Fermer", "Cerrar"},
    {98, "This month", "Ce mois-ci", "Este mes"},
    {99, "This year", "Cette année", "Este año"},
    {100, "All time", "Depuis le début", "Desde el principio"},
    {101, "Shop visits", "Visites des boutiques", "Visitas a tiendas"},
    {102, "Mood on arrival", "Humeur à l'arrivée", "Ánimo a la llegada"},
    {103, "Numbers", "Effectifs", "Cifras"},
    {104, "Spending", "Dépenses", "Gastos"},
    {105, "Income", "Revenus", "Ingresos"},
    {106, "Sales", "Ventes", "Ventas"},
    {107, "Campaign A", "Campagne A", "Campaña A"},
    {108, "Campaign B", "Campagne B", "Campaña B"},
    {109, "Campaign C", "Campagne C", "Campaña C"},
    {110, "Book event", "Réserver l'événement", "Reservar evento"},
    {111, "Loans", "Prêts", "Préstamos"},
    {112, "Take loan", "Emprunter", "Pedir préstamo"},
    {113, "Hire", "Embaucher", "Contratar"},
    {114, "Maintenance", "Entretien", "Mantenimiento"},
    {115, "Security", "Sécurité", "Seguridad"},
    {116, "Entertainers", "Animateurs", "Animadores"},
    {117, "Dismiss", "Renvoyer", "Despedir"},
    {118, "Remove A", "Retirer A", "Quitar A"},
    {119, "Remove B", "Retirer B", "Quitar B"},
    {120, "Remove C", "Retirer C", "Quitar C"},
    {121, "Remove event", "Retirer l'événement", "Quitar evento"},
    {122, "The mall earns a $5000 leaving fee.", "Le centre perçoit $5000 d'indemnité de départ.",
     "El centro cobra $5000 por la salida."},
    {123, "Cash is running low!", "La trésorerie est au plus bas !", "¡Queda poco dinero!"},
    {124, "More money", "Plus d'argent", "Más dinero"},
    {125, "Less money", "Moins d'argent", "Menos dinero"},
    {126, "Longer term", "Durée plus longue", "Plazo más largo"},
    {127, "Shorter term", "Durée plus courte", "Plazo más corto"},
    {128, "Options", "Options", "Opciones"},
    {129, "Free play", "Partie libre", "Juego libre"},
    {130, "Scenarios", "Scénarios", "Escenarios"},
    {131, "Quit", "Quitter", "Salir"},
    {132, "Defaults", "Par défaut", "Predeterminado"},
    {133, "Back", "Retour", "Volver"},
    {134, "Previous scenario", "Scénario précédent", "Escenario anterior"},
    {135, "Next scenario", "Scénario suivant", "Escenario siguiente"},
    {137, "Play", "Jouer", "Jugar"},
    {138, "Reset", "Réinitialiser", "Restablecer"},
    {139, "Easy", "Facile", "Fácil"},
    {140, "Medium", "Moyen", "Medio"},
    {141, "Hard", "Difficile", "Difícil"},
    {144, "was robbed of", "s'est fait voler", "ha sufrido un robo de"},
    {145, "Someone dropped litter!", "Quelqu'un a jeté des déchets !",
     "¡Alguien ha tirado basura!"},
    {146, "Crime is rising.", "La criminalité augmente.", "La delincuencia aumenta."},
    {147, "Crime is falling.", "La criminalité baisse.", "La delincuencia disminuye."},
    {148, "Follow", "Suivre", "Seguir"},
    {149, "A good year: shoppers rate the mall well.",
     "Une bonne année : les clients apprécient le centre.",
     "Un buen año: los clientes valoran bien el centro."},
    {150, "A poor year: shoppers rate the mall poorly.",
     "Une mauvaise année : les clients jugent mal le centre.",
     "Un mal año: los clientes valoran mal el centro."},
    {151, "An average year: shoppers rate the mall fair.",
     "Une année moyenne : les clients jugent le centre correct.",
     "Un año normal: los clientes valoran el centro como regular."},
    // The scenarios' descriptions.
    {152, "First Visitors: bring 15 visitors to the mall within three months.",
     "Premiers visiteurs : attirez 15 visiteurs dans le centre en trois mois.",
     "Primeros visitantes: atrae a 15 visitantes al centro en tres meses."},
    {153, "Rising Star: raise the mall's rating to 250 within three months.",
     "Étoile montante : portez la note du centre à 250 en trois mois.",
     "Estrella en ascenso: sube la valoración del centro a 250 en tres meses."},
    {154,
     "Tight Budget: bring 20 visitors within four months; never let your cash fall below "
     "60000.",
     "Budget serré : attirez 20 visiteurs en quatre mois ; ne laissez jamais la trésorerie "
     "passer sous 60000.",
     "Presupuesto ajustado: atrae a 20 visitantes en cuatro meses; no dejes nunca que el dinero "
     "baje de 60000."},
    {173, "No scenario available.", "Aucun scénario disponible.",
     "No hay ningún escenario disponible."},
    {179, "No shop made a profit this month.", "Aucune boutique n'a fait de bénéfice ce mois-ci.",
     "Ninguna tienda ha tenido beneficios este mes."},
    {180, "Press Escape to return to the menu.", "Appuyez sur Échap pour revenir au menu.",
     "Pulsa Escape para volver al menú."},
    {181, "Load a saved game", "Charger une partie sauvegardée", "Cargar una partida guardada"},
    {182, "An animal has strayed into the mall!", "Un animal s'est égaré dans le centre !",
     "¡Un animal se ha colado en el centro!"},
    {183, "An animal was caught.", "Un animal a été capturé.", "Se ha capturado un animal."},
    {184, "Fire!", "Au feu !", "¡Fuego!"},
    {185, "A celebrity has arrived!", "Une célébrité est arrivée !", "¡Ha llegado una celebridad!"},
    {186, "Find the celebrity", "Trouver la célébrité", "Buscar a la celebridad"},
    // The shoppers' age groups 0..7, wealth 1..4 and transport kinds 0..3,
    // the shop categories 0..8 and the shopper panel's labels.
    {187, "Boys", "Garçons", "Chicos"},
    {188, "Girls", "Filles", "Chicas"},
    {189, "Young men", "Jeunes hommes", "Jóvenes"},
    {190, "Young women", "Jeunes femmes", "Jóvenes mujeres"},
    {191, "Men", "Hommes", "Hombres"},
    {192, "Women", "Femmes", "Mujeres"},
    {193, "Old men", "Hommes âgés", "Ancianos"},
    {194, "Old women", "Femmes âgées", "Ancianas"},
    {195, "Poor", "Modeste", "Humilde"},
    {196, "Modest", "Moyen", "Medio"},
    {197, "Well off", "Aisé", "Acomodado"},
    {198, "Rich", "Riche", "Rico"},
    {199, "On foot", "À pied", "A pie"},
    {200, "Bus", "Bus", "Autobús"},
    {201, "Car", "Voiture", "Coche"},
    {202, "Train", "Train", "Tren"},
    {203, "Fashion", "Mode", "Moda"},
    {204, "Gifts", "Cadeaux", "Regalos"},
    {205, "Food", "Cuisine", "Comida"},
    {206, "Music", "Musique", "Música"},
    {207, "Books", "Livres", "Libros"},
    {208, "Sports", "Sport", "Deporte"},
    {209, "Toys", "Jouets", "Juguetes"},
    {210, "Tech", "High-tech", "Tecnología"},
    {211, "Services", "Services", "Servicios"},
    {212, "Hunger", "Faim", "Hambre"},
    {213, "Bored", "Ennui", "Aburrido"},
    {214, "Happy", "Humeur", "Contento"},
    {215, "Bags", "Sacs", "Bolsas"},
    {216, "Cash", "Argent", "Dinero"},
    // Why the build cursor refuses a place, what it tells of an unusual
    // place, the hiring tip and the save's confirmation.
    {217, "Not enough money for this.", "Pas assez d'argent pour cela.",
     "No hay dinero suficiente para esto."},
    {218, "There is no floor under it.", "Il n'y a pas de sol dessous.", "No hay suelo debajo."},
    {219, "Something is already built there.", "Il y a déjà quelque chose ici.",
     "Ya hay algo construido ahí."},
    {220, "Too close to the edge of the lot.", "Trop près du bord du terrain.",
     "Demasiado cerca del borde del terreno."},
    {221, "Entrances go on the mall's outer wall with free ground outside.",
     "Les entrées se posent sur le mur extérieur avec du terrain libre devant.",
     "Las entradas van en el muro exterior con terreno libre delante."},
    {222, "Stairs rise to a storey above: place them a storey lower or build one on top.",
     "L'escalier monte à un étage supérieur : posez-le un étage plus bas ou bâtissez-en un.",
     "La escalera sube a una planta superior: ponla una planta más abajo o construye otra."},
    {223, "A lift needs a second storey.", "Un ascenseur demande un deuxième étage.",
     "Un ascensor necesita una segunda planta."},
    {224, "A lift needs free floor on every storey.",
     "Un ascenseur demande du sol libre à chaque étage.",
     "Un ascensor necesita suelo libre en cada planta."},
    {225, "Atriums are built on the ground storey.",
     "Les atriums se construisent au rez-de-chaussée.",
     "Los atrios se construyen en la planta baja."},
    {226, "The storey above is in the way.", "L'étage du dessus est dans le passage.",
     "La planta de arriba estorba."},
    {227, "Its door needs a free floor block in front.",
     "Sa porte demande une case de sol libre devant.",
     "Su puerta necesita una casilla de suelo libre delante."},
    {228, "Shops go into a unit with a free place.",
     "Les boutiques se posent dans un local qui a une place libre.",
     "Las tiendas van en un local con un hueco libre."},
    {229, "Staff work on the mall's floor.", "Le personnel travaille sur le sol du centre.",
     "El personal trabaja en el suelo del centro."},
    {230, "This stands on bare ground outside the mall's floor.",
     "Ceci est posé sur le terrain nu hors du sol du centre.",
     "Esto queda en terreno desnudo fuera del suelo del centro."},
    {231, "Click where the worker should work. Right click or Escape cancels.",
     "Cliquez là où l'employé doit travailler. Clic droit ou Échap pour annuler.",
     "Haz clic donde debe trabajar el empleado. Clic derecho o Escape cancela."},
    {232, "Game saved:", "Partie sauvegardée :", "Partida guardada:"},
};

// Stands in for each static id that has no entry in kTexts, and gives the dynamic lines their
// text. Its own id of 0 is never read, as the number written comes from the loop. The dash has to
// satisfy CheckText like any real text, because it goes through the same path in the static
// section.
constexpr Text kPlaceholder{0, "-", "-", "-"};

// Refuses a text that would break the column layout or the rules stated above the table. It runs
// on each of the three columns of each static line, so a fault in a translation is caught just as
// one in the English is. It returns nothing when the text is fit and throws when it is not; it
// never repairs or trims.
void CheckText(int id, const std::string& text) {
    // The empty test must come first, since front() and back() are undefined on an empty string
    // and || stops at the first true test. A text is compared with "0" as a whole, so "100
    // visitors!" passes, while "Yes, quit" fails for its comma and " Back" for its leading space.
    // The tests look at single bytes, which is sound for accented letters in UTF-8, as no byte of
    // those equals a comma or a space.
    if (text.empty() || text == "0" || text.find(',') != std::string::npos || text.front() == ' ' ||
        text.back() == ' ') {
        // The quotes around the text make a stray space at either end, or an empty text, visible
        // in the message. The message gives the id but not the language, so the quoted text is
        // what tells which column is at fault.
        throw DataError("static text " + std::to_string(id) + " cannot stand in lang.csv: \"" +
                        text + "\"");
    }
}

} // namespace

// Merges the sorted table with the full run of ids in one pass: the loop counts ids, `next` counts
// table entries, and an entry is used up when the two meet. The whole file is gathered in `s` and
// handed over at the end, so when a check throws, `out` has been given no lang.csv, not even a
// partial one.
void WriteLangText(OutputSet& out) {
    // The game reads static ids from 0 until the first missing one, so every
    // id is written, in ascending order.
    std::string s = "[Static]\n";
    // Index of the first table entry not yet written. At the start of each turn of the loop, the
    // entries before it have their lines and so do the ids below `id`.
    size_t next = 0;
    // The bound is inclusive: kLastStaticText gets a line too. A new text with a higher id needs
    // that constant raised along with it, or the check after the loop throws.
    for (int id = 0; id <= kLastStaticText; ++id) {
        // True when the next unwritten entry belongs to this id. After id 16 has been written,
        // `next` is 16 and points at the entry for 19, so 17 and 18 come out as not named and 19
        // matches again. The size test comes first because the table may run out before the ids
        // do, and kTexts[next] would then read past its end.
        const bool named = next < std::size(kTexts) && kTexts[next].id == id;
        // An entry whose id has already gone by can never match again, and would hold up the
        // entries after it. This happens with a repeated id, a negative one or a wrong order:
        // given two entries for 5, the first is written at 5 and the second is found here at 6.
        if (next < std::size(kTexts) && kTexts[next].id < id) {
            // The id reported is that of the entry left behind, which may not be the one that was
            // moved. With the order 4, 9, 5 the loop writes 9 and then, at 10, complains of 5,
            // though 9 is the one out of place.
            throw DataError("static text " + std::to_string(kTexts[next].id) + " out of order");
        }
        // The table advances only when its entry is used; on a placeholder line `next` stays put
        // and waits for its id. Both choices are constants that outlive the loop, so the reference
        // stays valid and nothing is copied.
        const Text& t = named ? kTexts[next++] : kPlaceholder;
        // The number comes from the loop and not from `t`, whose id would be 0 on each placeholder
        // line.
        s += std::to_string(id) + "=";
        // This order fixes which column belongs to which language, and must stay the same on each
        // line: English, French, Spanish. Id 1 becomes "1=Options,Options,Opciones" and id 17
        // becomes "17=-,-,-".
        const char* columns[] = {t.english, t.french, t.spanish};
        for (size_t c = 0; c < std::size(columns); ++c) {
            // Checked before it is appended, since a comma inside a text could not be told from a
            // separator once the columns are joined.
            CheckText(id, columns[c]);
            // The separator goes in front of each column but the first, so a line has two commas
            // and none at its end.
            s += (c ? "," : "") + std::string(columns[c]);
        }
        s += "\n";
    }
    // Entries left over here were never written. Usually their ids are above kLastStaticText, but
    // a misplaced or repeated entry also ends up here when the loop finished before a later id
    // could expose it. When the two counts are equal, each entry of the table has been written
    // exactly once.
    if (next != std::size(kTexts)) throw DataError("a static text lies beyond the last id");
    // Names the game registers at run time take ids from 10000 in the order
    // it registers them. A name gets an id of its own only when the line of
    // the id before exists and holds another English text, so every id has a
    // line; its placeholder never equals a name.
    s += "[Dynamic]\n";
    // Also inclusive at both ends. The number of lines written here limits how many run-time names
    // can get an id of their own, because a name needs the line of the id before it to exist.
    for (int id = kFirstDynamicText; id <= kLastDynamicText; ++id) {
        // A dynamic line holds the English placeholder alone, without the French and Spanish
        // columns of a static line, as in "10000=-". It needs no CheckText: the same dash has
        // already passed when static id 0, which has no table entry, was written.
        s += std::to_string(id) + "=" + kPlaceholder.english + "\n";
    }
    // Comes last, after the checks have passed and both sections are complete.
    out.AddText("lang.csv", s);
}

} // namespace mkdata
