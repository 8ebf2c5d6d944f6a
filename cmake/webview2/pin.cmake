# The one pin of the WebView2 SDK: the NuGet package, its version and the SHA-512 of its .nupkg
# (the digest NuGet itself keeps, base64-encoded, in the package's .nupkg.sha512).
set(WEBVIEW2_PIN_ID Microsoft.Web.WebView2)
set(WEBVIEW2_PIN_VERSION 1.0.3719.77)
set(WEBVIEW2_PIN_SHA512
    0a9abb1068228e208dd258354654d9b99711933ca8fd4494f5c1093123e1e851b83cb8e64c4a49e4d2ae26a434e8e36755501109c4cb7f7d488e3845254ac0a7)
