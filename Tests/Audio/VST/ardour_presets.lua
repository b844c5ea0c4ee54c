-- Run by ardour7-lua (headless session, dummy engine): chooses presets through Ardour's own preset list,
-- as its preset box does, first the factory program "Guitar Drive", then a user preset file of the
-- home's ~/.vst3/presets. After each choice the values Ardour shows are printed ("<tag> live <index>
-- <value>"), then the session is saved and opened again, and the values and latency the plug-in gives
-- the reopened session are printed ("<tag> <index> <value>", "<tag> latency N"). Arguments: the session
-- folder (must not exist) and the user preset's name.
local dir, userPreset = arg[1], arg[2]
assert(create_session(dir, "presets", 48000), "cannot create the session")
local track = Session:new_audio_track(2, 2, nil, 1, "Stereo", ARDOUR.PresentationInfo.max_order,
                                      ARDOUR.TrackMode.Normal, true):front()
local proc = ARDOUR.LuaAPI.new_plugin(Session, "ZORVA Mag Stage", ARDOUR.PluginType.VST3, "")
assert(not proc:isnil(), "Ardour cannot instantiate the plug-in")
print("inserted", track:add_processor_by_index(proc, 0, nil, true))
print("latency before", proc:signal_latency())

for _, choice in ipairs({{"factory", "Guitar Drive"}, {"user", userPreset}}) do
  local tag, label = choice[1], choice[2]
  local plugin = proc:to_insert():plugin(0)
  local preset = plugin:preset_by_label(label)
  assert(preset and preset.label == label, "Ardour does not list the preset " .. label)
  print("chosen", tag, plugin:load_preset(preset))
  ARDOUR.LuaAPI.usleep(300000)
  for i = 0, 11 do print(tag .. " live", i, string.format("%.9f", ARDOUR.LuaAPI.get_processor_param(proc, i))) end
  print(tag .. " live latency", proc:signal_latency())
  Session:save_state("", false, false, false, false, false)
  close_session()
  assert(load_session(dir, "presets"), "cannot reload the session")
  proc = Session:route_by_name("Stereo"):nth_plugin(0)
  for i = 0, 11 do print(tag, i, string.format("%.9f", ARDOUR.LuaAPI.get_processor_param(proc, i))) end
  print(tag .. " latency", proc:signal_latency())
end
