#include "runner/factory.h"

#include "params/params.h"
#include "scripts/tester.h"

namespace lq::runner {
namespace {

class TesterAdapter : public PollingAdapter {
 public:
  explicit TesterAdapter(Params& params) : tester_(params) {}
  void check() override { tester_.check(); }
  void restart() override { tester_.restart(); }

 private:
  lq::scripts::Tester tester_;
};

}  // namespace

AdapterFactory program_factory() {
  AdapterFactory f;
  f.tester = [](Params& p) -> std::unique_ptr<PollingAdapter> { return std::make_unique<TesterAdapter>(p); };
  return f;
}

}  // namespace lq::runner
