#include "shell/error_page.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace orvante::shell {

namespace {

struct FailureText {
    const char* heading;
    const char* explanation;
};

FailureText text_of(LoadFailure failure) {
    switch (failure) {
    case LoadFailure::no_connection:
        return {"No hay conexión con ORVANTE",
                "No se pudo conectar con el servidor. Comprueba que el equipo tiene conexión a "
                "Internet."};
    case LoadFailure::name_not_resolved:
        return {"No se encuentra el servidor de ORVANTE",
                "El nombre del servidor no existe o no se pudo resolver. Comprueba la conexión a "
                "Internet o la configuración de la red."};
    case LoadFailure::certificate:
        return {"La conexión con ORVANTE no es segura",
                "El certificado del servidor no es válido, así que la página no se ha abierto para "
                "proteger tus datos. Si el problema sigue, avisa al responsable de tu red."};
    case LoadFailure::no_answer:
        return {"El servidor de ORVANTE no responde",
                "El servidor no respondió a tiempo o su respuesta no se pudo leer."};
    }
    return {"", ""};
}

// Text for HTML content and attribute values.
std::string html_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool plain_in_script(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~:/?#[]@!$()*+,;=%").find(c) != std::string_view::npos;
}

// A JavaScript string literal that stays one inside a <script> element: every ASCII character
// that could end the string, the element or the line is a \u escape, and so are U+2028 and
// U+2029, which end a line in older engines. Other UTF-8 passes as it is.
std::string script_string(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::array<char, 7> escape{};
        if (byte >= 0x80) {
            const bool line_separator = byte == 0xE2 && i + 2 < text.size() &&
                                        static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                                        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8;
            if (line_separator) {
                out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                i += 2;
            } else {
                out += text[i];
            }
        } else if (plain_in_script(text[i])) {
            out += text[i];
        } else {
            (void)std::snprintf(escape.data(), escape.size(), "\\u%04x", byte);
            out += escape.data();
        }
    }
    return out + "\"";
}

constexpr std::string_view style = R"(
body { font-family: sans-serif; color: #1f2328; background: #f6f7f9; margin: 0; }
main { max-width: 36em; margin: 12vh auto 0; padding: 0 1.5em; }
h1 { font-size: 1.6em; font-weight: 600; }
p { line-height: 1.5; }
code { word-break: break-all; }
button { font: inherit; font-size: 1.05em; padding: 0.55em 1.6em; border: 0; border-radius: 6px;
         background: #1558d6; color: #fff; cursor: pointer; }
button:focus-visible { outline: 3px solid #7aa7ff; outline-offset: 2px; }
.aviso { color: #57606a; font-size: 0.95em; }
)";

// Every way to try again goes to the same address: the button, the browser's reload keys, the
// countdown and the system's news that the network is back.
constexpr std::string_view script_body = R"(
  var trying = false;
  function retry() {
    if (trying) { return; }
    trying = true;
    location.replace(address);
  }
  document.getElementById("reintentar").addEventListener("click", retry);
  addEventListener("online", retry);
  addEventListener("keydown", function (event) {
    var key = event.key.toLowerCase();
    if (key === "f5" || (event.ctrlKey && key === "r")) {
      event.preventDefault();
      retry();
    }
  });
  var shown = document.getElementById("segundos");
  setInterval(function () {
    left -= 1;
    if (left <= 0) { retry(); } else { shown.textContent = String(left); }
  }, 1000);
)";

} // namespace

std::chrono::seconds retry_delay(unsigned failures) {
    constexpr unsigned first = 10;
    constexpr unsigned most = 60;
    const unsigned doublings = std::min(std::max(failures, 1U) - 1, 3U);
    return std::chrono::seconds(std::min(first << doublings, most));
}

std::string error_page_html(LoadFailure failure, std::string_view address,
                            std::chrono::seconds retry_in) {
    const FailureText text = text_of(failure);
    const std::string seconds = std::to_string(std::max<long long>(retry_in.count(), 1));
    std::string page;
    page += "<!DOCTYPE html>\n<html lang=\"es\">\n<head>\n<meta charset=\"utf-8\">\n";
    page += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
            "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">\n";
    page += "<title>" + std::string(text.heading) + "</title>\n<style>";
    page += style;
    page += "</style>\n</head>\n<body>\n<main>\n<h1>" + std::string(text.heading) + "</h1>\n";
    page += "<p>" + std::string(text.explanation) + "</p>\n";
    page += "<p>Dirección: <code>" + html_escaped(address) + "</code></p>\n";
    page += "<p><button id=\"reintentar\" type=\"button\" autofocus>Reintentar</button></p>\n";
    page += "<p class=\"aviso\">Se volverá a intentar automáticamente en <span id=\"segundos\">" +
            seconds + "</span> s, o en cuanto vuelva la conexión.</p>\n";
    page += "</main>\n<script>\n(function () {\n  var address = " + script_string(address) +
            ";\n  var left = " + seconds + ";\n";
    page += script_body;
    page += "})();\n</script>\n</body>\n</html>\n";
    return page;
}

} // namespace orvante::shell
