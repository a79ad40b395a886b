// How the web adapters get their browsers. The default is a new Edge with
// the deployment's extra browser arguments; tests inject their own (a
// headless browser pointed at local hosts, a virtual clock, a command
// counter).
#pragma once

#include <functional>
#include <memory>

#include "webdriver/edge.h"

namespace lq::webdriver {

using BrowserFactory = std::function<std::unique_ptr<Edge>(EdgeOptions options)>;

// A new Edge for `options`, with the web consoles' browser arguments of the
// deployment settings added after the adapter's own.
BrowserFactory default_browser_factory();

}  // namespace lq::webdriver
