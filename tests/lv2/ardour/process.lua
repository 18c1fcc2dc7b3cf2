-- process.lua DIR NAME RATE PERIOD TYPE PLUGIN OUT_DIR OUT_NAME PRESET_UUID [INDEX=VALUE ...]
-- Run by ardour7-lua. Loads the session, inserts the plug-in as the first
-- processor of track "In" (TYPE lv2: PLUGIN is its URI; TYPE vst: the path of
-- the Linux VST 2 module), sets parameters by control index (LV2: plain
-- values, VST 2: 0..1), saves the session and exports the session range of
-- the master bus with the given export preset (freewheeling).
local dir, name, rate, period, kind, plugin, outdir, outname, preset =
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
track:set_strict_io (false) -- a 1-in/2-out plug-in widens the mono track to stereo

local ptype = kind == "lv2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.LXVST
local pinfo
for p in ARDOUR.LuaAPI.list_plugins ():iter () do
  if p.type == ptype and (p.unique_id == plugin or p.path == plugin) then pinfo = p end
end
assert (pinfo, "Ardour did not list the " .. kind .. " plug-in " .. plugin)
print ("HOSTCHECK plugin", pinfo.name, "unique-id", pinfo.unique_id, "by", pinfo.creator)

local proc = ARDOUR.LuaAPI.new_plugin (Session, pinfo.unique_id, ptype, "")
assert (not proc:isnil (), "Ardour could not instantiate the plug-in")
assert (track:add_processor_by_index (proc, 0, nil, true) == 0, "add_processor_by_index failed")
local pi = proc:to_insert ()
local plug = pi:plugin (0)

for i = 10, #arg do
  local k, v = string.match (arg[i], "^(%d+)=(.+)$")
  assert (k and tonumber (v), "bad parameter assignment: " .. arg[i])
  assert (ARDOUR.LuaAPI.set_processor_param (proc, tonumber (k), tonumber (v)), "setting parameter " .. k .. " failed")
end

-- Controls numbered as set_processor_param counts them; Ardour's own
-- parameter numbers count an LV2 plug-in's audio ports too.
local n = 0
for id = 0, plug:parameter_count () - 1 do
  if plug:parameter_is_control (id) then
    local _, t = plug:get_parameter_descriptor (id, ARDOUR.ParameterDescriptor ())
    print (string.format ("HOSTCHECK param %d %-20s = %.9g  [%g .. %g]", n, "'" .. t[2].label .. "'",
                          ARDOUR.LuaAPI.get_processor_param (proc, n), t[2].lower, t[2].upper))
    n = n + 1
  end
end
print ("HOSTCHECK insert audio in", pi:input_streams ():n_audio (), "out", pi:output_streams ():n_audio (),
       "latency", proc:to_latent ():effective_latency ())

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
