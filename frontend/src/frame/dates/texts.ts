// The dates module's catalogue pair (area "dt"): holiday names.
import { registerTexts, type Catalogue } from "../texts/texte";

export const de: Catalogue = {
  "dt.h.newYear": "Neujahr",
  "dt.h.epiphany": "Heilige Drei Könige",
  "dt.h.womensDay": "Frauentag",
  "dt.h.goodFriday": "Karfreitag",
  "dt.h.easterSunday": "Ostersonntag",
  "dt.h.easterMonday": "Ostermontag",
  "dt.h.labourDay": "Tag der Arbeit",
  "dt.h.liberation": "Tag der Befreiung",
  "dt.h.ascension": "Christi Himmelfahrt",
  "dt.h.whitSunday": "Pfingstsonntag",
  "dt.h.whitMonday": "Pfingstmontag",
  "dt.h.corpusChristi": "Fronleichnam",
  "dt.h.assumption": "Mariä Himmelfahrt",
  "dt.h.childrensDay": "Weltkindertag",
  "dt.h.unity": "Tag der Deutschen Einheit",
  "dt.h.reformation": "Reformationstag",
  "dt.h.allSaints": "Allerheiligen",
  "dt.h.repentance": "Buß- und Bettag",
  "dt.h.christmas": "1. Weihnachtstag",
  "dt.h.boxingDay": "2. Weihnachtstag",
};

export const en: Catalogue = {
  "dt.h.newYear": "New Year's Day",
  "dt.h.epiphany": "Epiphany",
  "dt.h.womensDay": "Women's Day",
  "dt.h.goodFriday": "Good Friday",
  "dt.h.easterSunday": "Easter Sunday",
  "dt.h.easterMonday": "Easter Monday",
  "dt.h.labourDay": "Labour Day",
  "dt.h.liberation": "Liberation Day",
  "dt.h.ascension": "Ascension Day",
  "dt.h.whitSunday": "Whit Sunday",
  "dt.h.whitMonday": "Whit Monday",
  "dt.h.corpusChristi": "Corpus Christi",
  "dt.h.assumption": "Assumption Day",
  "dt.h.childrensDay": "Children's Day",
  "dt.h.unity": "German Unity Day",
  "dt.h.reformation": "Reformation Day",
  "dt.h.allSaints": "All Saints' Day",
  "dt.h.repentance": "Day of Repentance and Prayer",
  "dt.h.christmas": "Christmas Day",
  "dt.h.boxingDay": "Boxing Day",
};

registerTexts(de, en);
