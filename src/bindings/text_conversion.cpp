// The text-list conversion and the stored-text check declared in
// text_conversion.h.

#include "bindings/binding_guard.h"

#include "bindings/text_conversion.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bindings/container_reading.h"
#include "core/utf8_text.h"

namespace tovrin::bindings {

bool load_text_list(const py::handle& src, bool convert, std::vector<std::string>& out) {
    // A str is copied straight from its UTF-8 text (ASCII text is its own):
    // a country has millions of labels. One without UTF-8 text (lone
    // surrogates) is left to read_text, which refuses it.
    const auto in_place = [](PyObject* item, const auto& put) {
        if (!PyUnicode_Check(item)) return false;
        const char* text;
        Py_ssize_t len = 0;
        if (PyUnicode_IS_COMPACT_ASCII(item)) {
            text = static_cast<const char*>(PyUnicode_DATA(item));
            len = PyUnicode_GET_LENGTH(item);
        } else {
            text = PyUnicode_AsUTF8AndSize(item, &len);
            if (text == nullptr) {
                PyErr_Clear();
                return false;
            }
        }
        put(text, static_cast<std::size_t>(len));
        return true;
    };
    const auto read_text = [convert](py::handle item, Py_ssize_t, const auto& put) {
        py::detail::make_caster<std::string> text;  // str, bytes and bytearray, as for any text argument
        if (!text.load(item, convert)) return false;
        put(py::detail::cast_op<std::string&&>(std::move(text)));
        return true;
    };
    std::vector<std::string> texts;
    if (!end_read(read_items(src, texts, in_place, read_text), src)) return false;
    out = std::move(texts);
    return true;
}

void check_stored_text(std::string_view text, const char* who, const char* what) {
    if (!is_valid_utf8(text)) throw std::invalid_argument(std::string(who) + ": " + what + " is not UTF-8 text");
}

}  // namespace tovrin::bindings
