// The parts of the suite; main registers each before it runs them.
#pragma once

namespace bench {

void register_api_benchmarks();
void register_savefile_benchmarks();
void register_meshfiles_benchmarks();
// Present only when the peer library was found at configure time.
void register_peer_benchmarks();

}  // namespace bench
