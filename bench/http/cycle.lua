-- GET the paths in BENCH_PATHS (separated by blanks) in turn.
local paths = {}
for p in string.gmatch(os.getenv("BENCH_PATHS") or "/healthz", "%S+") do paths[#paths + 1] = p end
local n = 0

request = function()
  n = n + 1
  return wrk.format("GET", paths[(n - 1) % #paths + 1])
end
