/*
 * Builds an Edge from the caller's options, reading the deployment's arguments afresh each time
 * the factory runs.
 */
#include "webdriver/browser_factory.h"

#include "config/deploy.h"

namespace lq::webdriver {

BrowserFactory default_browser_factory() {
  return [](EdgeOptions options) {
    for (const auto& a : config::browser_arguments()) options.add_argument(a);
    return std::make_unique<Edge>(std::move(options));
  };
}

}  // namespace lq::webdriver
