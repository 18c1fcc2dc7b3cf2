-- process.lua DIR NAME RATE PERIOD TYPE PLUGIN_PATH OUT_DIR OUT_NAME PRESET_UUID [INDEX=VALUE ...]
-- Run by ardour7-lua. Loads the session, inserts the plug-in of TYPE (LXVST
-- or VST3) found at PLUGIN_PATH as the first plug-in of track "In", sets
-- parameters (by index, VALUE normalised 0..1 in both formats), lists every
-- parameter, saves the session and exports the session range of the master
-- bus with the given export preset (freewheeling).
local dir, name, rate, period, ptype, plugpath, outdir, outname, preset =
  arg[1], arg[2], tonumber (arg[3]), tonumber (arg[4]), arg[5], arg[6], arg[7], arg[8], arg[9]
local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend and not backend:isnil (), "Ardour's dummy backend is not available")
backend:set_device_name ("Silence")
backend:set_sample_rate (rate)
if period and period > 0 then backend:set_buffer_size (period) end
assert (AudioEngine:start (false) == 0, "audio engine did not start")
assert (load_session (dir, name), "load_session failed")
print ("HOSTCHECK session rate", Session:nominal_sample_rate (), "block", Session:get_block_size ())

local track = Session:route_by_name ("In")
assert (not track:isnil (), "track 'In' missing")
track:set_strict_io (false) -- let a 1-in/2-out plug-in widen the mono track to stereo

local kind = ptype == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LXVST
local pinfo
for p in ARDOUR.LuaAPI.list_plugins ():iter () do
  if p.type == kind and (p.path == plugpath or string.sub (p.path, 1, #plugpath) == plugpath) then pinfo = p end
end
assert (pinfo, "Ardour did not list the " .. ptype .. " plug-in " .. plugpath)
print ("HOSTCHECK plugin", pinfo.name, "unique-id", pinfo.unique_id, "by", pinfo.creator, "category", pinfo.category)

local proc = ARDOUR.LuaAPI.new_plugin (Session, pinfo.unique_id, kind, "")
assert (not proc:isnil (), "Ardour could not instantiate the plug-in")
assert (track:add_processor_by_index (proc, 0, nil, true) == 0, "add_processor_by_index failed")
local pi = proc:to_insert ()
local plug = pi:plugin (0)
local n = plug:parameter_count ()

-- Values are given normalised; a VST 3 parameter is set in its plain units,
-- which Ardour reports as the descriptor's range.
for i = 10, #arg do
  local k, v = string.match (arg[i], "^([^=]+)=(.+)$")
  local idx, x = tonumber (k), tonumber (v)
  assert (idx and x and idx >= 0 and idx < n, "bad parameter assignment: " .. arg[i])
  local _, t = plug:get_parameter_descriptor (idx, ARDOUR.ParameterDescriptor ())
  local value = x
  if ptype == "VST3" then
    if t[2].toggled then value = x > 0.5 and 1 or 0 else value = t[2].lower + x * (t[2].upper - t[2].lower) end
  end
  assert (ARDOUR.LuaAPI.set_processor_param (proc, idx, value), "setting parameter " .. k .. " failed")
end

for i = 0, n - 1 do
  local _, t = plug:get_parameter_descriptor (i, ARDOUR.ParameterDescriptor ())
  print (string.format ("HOSTCHECK param %d '%s' = %.9g [%.9g .. %.9g] toggled %s", i, t[2].label,
                        ARDOUR.LuaAPI.get_processor_param (proc, i), t[2].lower, t[2].upper,
                        tostring (t[2].toggled)))
end
print ("HOSTCHECK insert audio in", pi:input_streams ():n_audio (), "out", pi:output_streams ():n_audio ())

Session:save_state ("", false, false, false, false, false)

local e = Session:simple_export ()
e:set_folder (outdir)
e:set_name (outname)
assert (e:set_preset (preset), "export preset " .. preset .. " not found")
assert (e:check_outputs (), "master bus has no outputs to export")
assert (e:run_export (), "export failed")
print ("HOSTCHECK export done")
-- Lua still holds the track, the plug-in and the export; they go before the
-- session does, or their destructors later read the freed session.
track, proc, pi, plug, e = nil, nil, nil, nil, nil
collectgarbage ()
close_session ()
