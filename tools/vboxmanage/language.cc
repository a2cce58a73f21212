// The stand-in's translations: English to Russian for VBoxManage's own
// texts, English to Russian and Turkish for the service's messages.
#include "language.h"

#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "util.h"

namespace standin {

namespace {

// Rewrites finished English text into the chosen language instead of producing translated text at
// its source. choose_language sets the two variables here and the localized functions depend on
// them, so it has to run first; until then they hand back their input. Listings go line by line
// through translated, which matches the label before the colon and then certain values, and only
// for Russian. Messages go through matches, which pulls the variable parts out of an English
// pattern so they can be put into the Russian or Turkish one. Text that no table knows passes
// through unchanged.
std::string g_language;       // the service's: "ru", "tr" or ""
bool g_extpacks_too = false;  // the extension-pack block is translated too

struct Label {
    const char* english;
    const char* russian;
};

// Labels, the text before a line's first colon.
const Label kLabels[] = {
    // list hostinfo
    {"Host Information", "Информация о хосте"},
    {"Host time", "Время хоста"},
    {"Processor online count", "Число активных процессоров"},
    {"Processor count", "Число процессоров"},
    {"Processor online core count", "Число активных ядер процессора"},
    {"Processor core count", "Число ядер процессора"},
    {"Memory size", "Размер памяти"},
    {"Memory available", "Доступно памяти"},
    {"Operating system", "Операционная система"},
    {"Operating system version", "Версия операционной системы"},
    // list systemproperties
    {"API version", "Версия API"},
    {"Default machine folder", "Папка машин по умолчанию"},
    {"Default Guest Additions ISO", "ISO Дополнений Гостевой ОС по умолчанию"},
    {"User language", "Язык пользователя"},
    // list bridgedifs; showvminfo, list vms --long, the snapshot tree
    {"Name", "Имя"},
    {"Status", "Статус"},
    {"Wireless", "Беспроводной"},
    {"Config file", "Файл конфигурации"},
    {"Guest OS", "Гостевая ОС"},
    {"Description", "Описание"},
    // medium listings
    {"State", "Состояние"},
    {"Type", "Тип"},
    {"Location", "Расположение"},
    {"Storage format", "Формат хранения"},
    {"In use by VMs", "Используется в ВМ"},
    {"Capacity", "Размер"},
};

// The extension-pack block's labels (its first line is "Pack no. N:").
const Label kPackLabels[] = {
    {"Extension Packs", "Пакеты расширений"},
    {"Version", "Версия"},
    {"Revision", "Ревизия"},
    {"Edition", "Редакция"},
    {"Description", "Описание"},
    {"VRDE Module", "VRDE модуль"},
    {"Crypto Module", "Криптомодуль"},
    {"Usable", "Годный"},
    {"Why unusable", "Почему не годен"},
};

// Values VirtualBox translates, after the labels they follow; a value
// that begins with `english` gets the rest of it behind the translation.
struct Value {
    const char* label;
    const char* english;
    const char* russian;
};

const Value kValues[] = {
    {"Status", "Up", "Включен"},
    {"Status", "Down", "Выключен"},
    {"State", "created", "создан"},
    {"State", "inaccessible", "недоступен"},
    {"State", "powered off", "выключена"},
    {"State", "saved", "сохранена"},
    {"State", "aborted", "прервана"},
    {"State", "running", "работает"},
    {"State", "paused", "приостановлена"},
    {"Type", "multiattach", "множественное подключение"},
    {"Type", "normal (base)", "нормальный (базовый)"},
    {"Type", "normal (differencing)", "нормальный (разностный)"},
    {"Type", "immutable", "неизменяемый"},
};

// Whole lines.
const Label kLines[] = {
    {"This machine does not have any snapshots", "У этой машины нет снимков"},
};

// The service's messages; %1 to %4 stand for the parts that are not
// translated, %S for a machine state that is.
struct Message {
    const char* english;
    const char* russian;
    const char* turkish;
};

// Tried in order against the whole message. In the English text a % must be followed by S or a
// digit from 1 to 4, since matches turns that character into an index of a five-element array.
const Message kMessages[] = {
    {"Could not find a registered machine named '%1'",
     "Невозможно найти зарегистрированную машину с именем '%1'",
     "'%1' adlı kayıtlı bir makine bulunamadı"},
    {"The machine '%1' is already locked for a session (or being unlocked)",
     "Машина '%1' уже заблокирована для сессии (или разблокируется)",
     "'%1' makinesi zaten bir oturum için kilitlendi (veya kilidi açılıyor)"},
    {"The machine '%1' is already locked by a session (or being locked or unlocked)",
     "Машина '%1' уже заблокирована для сессии (или разблокируется)",
     "'%1' makinesi zaten bir oturum için kilitlendi (veya kilidi açılıyor)"},
    {"The machine is not mutable (state is %S)",
     "Машина не находится в изменяемом состоянии (состояние %S)",
     "Makine değiştirilebilir değil (durum %S)"},
    {"The object is not ready", "Объект не готов", "Nesne hazır değil"},
    {"VM is paused due to host power management",
     "ВМ приостановлена средствами управления питанием ПК",
     "VM, anamakine güç yönetiminden dolayı duraklatıldı"},
    {"Could not find file for the medium '%1' (%2)", "Не удалось найти файл носителя '%1' (%2)",
     "'%1' ortamı için dosya bulunamadı (%2)"},
    {"Cannot register the hard disk '%1' {%2} because a hard disk '%3' with UUID {%4} already "
     "exists",
     "Невозможно зарегистрировать жёсткий диск '%1' {%2}, так как жёсткий диск '%3' с UUID {%4} "
     "уже существует",
     "'%1' {%2} sabit diski kaydedilemiyor, çünkü UUID'si {%4} olan '%3' sabit diski zaten var"},
};

// Machine states as the service's messages name them.
const Message kStates[] = {
    {"Saved", "Сохранена", "Kaydedildi"},         {"Running", "Выполняется", "Çalışıyor"},
    {"Paused", "Приостановлена", "Duraklatıldı"}, {"PoweredOff", "Выключена", "Kapalı"},
    {"Aborted", "Прервана", "Durduruldu"},
};

const char* in_language(const Message& m) {
    return g_language == "ru" ? m.russian : g_language == "tr" ? m.turkish : m.english;
}

// "ru" of "ru", "ru_RU", "ru_RU.UTF-8"; "" for anything else.
std::string language_of(const std::string& setting) {
    std::string ll = lower(setting.substr(0, 2));
    // The two letters count only when they stand alone or a separator follows, so "ru-RU" gives
    // "ru" while "rust" gives "" and leaves the text English.
    if (setting.size() > 2 && setting[2] != '_' && setting[2] != '.' && setting[2] != '-')
        return "";
    return ll == "ru" || ll == "tr" ? ll : "";
}

// Only the label and known values are replaced; indentation and the spacing after the colon stay
// as they were. For "State:   running (since noon)" the label becomes "Состояние", the value is
// found at offset 3, and " (since noon)" is kept behind "работает".
std::string translated_line(const std::string& line, bool pack_block) {
    for (const Label& l : kLines)
        if (trim(line) == l.english) return line.substr(0, line.find(l.english)) + l.russian;
    size_t colon = line.find(':');
    if (colon == std::string::npos) return line;
    size_t begin = line.find_first_not_of(' ');
    std::string label = line.substr(begin, colon - begin);
    std::string value = line.substr(colon + 1);
    std::string russian;
    // The number is part of the label here, so no table row could match it. The 9 below is the
    // length of "Pack no. ", and "Pack no. 0" becomes "Пакет № 0".
    if (pack_block && starts_with(label, "Pack no. ")) {
        russian = "Пакет № " + label.substr(9);
    } else {
        if (pack_block) {
            for (const Label& l : kPackLabels)
                if (label == l.english) russian = l.russian;
        } else {
            for (const Label& l : kLabels)
                if (label == l.english) russian = l.russian;
        }
    }
    if (russian.empty()) return line;
    if (!pack_block) {
        // A blank value leaves `at` at npos and `bare` empty. No row's text begins an empty
        // string, so the substr(0, at) below runs only with a real offset.
        size_t at = value.find_first_not_of(' ');
        std::string bare = at == std::string::npos ? "" : value.substr(at);
        for (const Value& v : kValues) {
            if (label != v.label || !starts_with(bare, v.english)) continue;
            value = value.substr(0, at) + v.russian + bare.substr(std::string(v.english).size());
            break;
        }
        if (label == "Memory size") {
            size_t unit = value.find(" MByte");
            if (unit != std::string::npos) value.replace(unit, 6, " МБайт");
        }
    }
    return line.substr(0, begin) + russian + ":" + value;
}

std::string translated(const std::string& listing, bool pack_block) {
    if (g_language != "ru") return listing;
    std::string text;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        std::string line = listing.substr(start, end == std::string::npos ? end : end - start);
        text += translated_line(line, pack_block);
        if (end == std::string::npos) break;
        text += "\n";
        start = end + 1;
    }
    return text;
}

// Matches `message` against `pattern`, the parts at %1..%4 and %S in
// `parts` (by their digit, S as 0).
bool matches(const std::string& pattern, const std::string& message, std::string parts[5]) {
    size_t p = 0, m = 0;
    while (p < pattern.size()) {
        if (pattern[p] != '%') {
            if (m >= message.size() || message[m] != pattern[p]) return false;
            ++p, ++m;
            continue;
        }
        int slot = pattern[p + 1] == 'S' ? 0 : pattern[p + 1] - '0';
        p += 2;
        // The part runs to the next literal text of the pattern.
        size_t next = pattern.find('%', p);
        std::string literal = pattern.substr(p, next == std::string::npos ? next : next - p);
        // In "'%1' (%2)" the literal after %1 is "' (", so the part ends at the first "' (" found
        // in the message. An empty literal means the placeholder ends the pattern or another
        // follows directly, and the part takes all that is left. The literal is not consumed here;
        // the loop compares it on its next rounds.
        size_t end = literal.empty() ? message.size() : message.find(literal, m);
        if (end == std::string::npos) return false;
        parts[slot] = message.substr(m, end - m);
        m = end;
    }
    // Text left over after the pattern means a different message, so a longer one with a known
    // beginning is not translated.
    return m == message.size();
}

}  // namespace

std::string stored_language(const Home& home) {
    std::string text;
    // A file that cannot be read gives the same empty string as a blank one, which choose_language
    // takes as no setting.
    return read_file(home.language(), text) ? trim(text) : std::string();
}

void choose_language(const Home& home, const Version& version) {
    // Cleared first so that the early return for versions before 7.0 leaves English, whatever an
    // earlier call chose.
    g_language.clear();
    g_extpacks_too = false;
    if (!version.at_least(7, 0)) return;
    std::string setting = stored_language(home);
    // The environment variable counts only when nothing is stored. A stored language without
    // translations, such as "de", does not fall through to it and gives English.
    if (setting.empty()) {
        const char* locale = getenv("HC_STANDIN_SVC_LANG");
        setting = locale != nullptr ? locale : "";
    }
    g_language = language_of(setting);
    int major = 0, minor = 0, build = 0;
    sscanf(version.number.c_str(), "%d.%d.%d", &major, &minor, &build);
    // True from 7.1.4 on: 7.1.3 and 7.0.20 give false, 7.2.0 and 8.0.0 true. A number that cannot
    // be parsed leaves zeros and so false.
    g_extpacks_too = major > 7 || (major == 7 && (minor > 1 || (minor == 1 && build >= 4)));
}

std::string localized(const std::string& listing) {
    return translated(listing, false);
}

std::string localized_extpacks(const std::string& listing) {
    return g_extpacks_too ? translated(listing, true) : listing;
}

std::string localized_message(const std::string& message) {
    if (g_language.empty()) return message;
    for (const Message& m : kMessages) {
        // Fresh for each pattern, because a failed match may already have filled some parts.
        std::string parts[5];
        if (!matches(m.english, message, parts)) continue;
        // Without a %S in the pattern, parts[0] is empty and equals no state. "The machine is not
        // mutable (state is Saved)" yields "Saved", which becomes "Сохранена" in Russian before it
        // goes into the sentence; a state missing from kStates stays English.
        for (const Message& s : kStates)
            if (parts[0] == s.english) parts[0] = in_language(s);
        std::string text = in_language(m);
        // Placeholders are looked up by name and not by position, so a translation may reorder
        // them, as the Turkish text with %4 before %3 does. The 2 is the length of each key.
        for (int i = 0; i < 5; ++i) {
            std::string key = i == 0 ? "%S" : "%" + std::to_string(i);
            size_t at = text.find(key);
            if (at != std::string::npos) text.replace(at, 2, parts[i]);
        }
        return text;
    }
    return message;
}

}  // namespace standin
