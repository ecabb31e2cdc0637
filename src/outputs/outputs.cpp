#include "outputs/outputs.h"

#include "core/fatal_error.h"

namespace velm {

namespace {

template <class... T>
std::vector<Output> build_requested(const SimulationConfig& config, const OutputShape& shape,
                                    std::type_identity<std::variant<T...>>) {
  static_assert((RunOutput<T> && ...), "every Output alternative must satisfy RunOutput");
  std::vector<Output> outputs;
  outputs.reserve(sizeof...(T));
  ((T::requested(config) ? (void)outputs.emplace_back(T::build(config, shape)) : (void)0), ...);
  return outputs;
}

}  // namespace

std::vector<Output> build_outputs(const SimulationConfig& config, const OutputShape& shape) {
  return build_requested(config, shape, std::type_identity<Output>{});
}

void check_outputs_fit(const std::vector<Output>& outputs, const OutputShape& shape) {
  for (const Output& o : outputs) std::visit([&](const auto& out) { out.check_fits(shape); }, o);
}

void merge_outputs(std::vector<Output>& left, std::vector<Output>&& right) {
  if (left.size() != right.size()) fatal("merge of partial fields with different outputs");
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (left[i].index() != right[i].index())
      fatal("merge of partial fields with different outputs");
    std::visit(
        [&](auto& l) {
          using T = std::remove_reference_t<decltype(l)>;
          l.merge(std::move(std::get<T>(right[i])));
        },
        left[i]);
  }
  right.clear();
}

}  // namespace velm
