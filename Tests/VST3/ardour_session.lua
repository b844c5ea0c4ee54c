-- Run by ardour7-lua (Ardour's headless Lua session, dummy audio engine): inserts the gain fixture on
-- a mono track, lists its parameters, sets the gain, lets the engine run, saves, reloads and reads the
-- gain back. Argument: the session folder (must not exist).
local dir = arg[1]
assert(create_session(dir, "fixture", 48000), "cannot create the session")
local track = Session:new_audio_track(1, 2, nil, 1, "Mono", ARDOUR.PresentationInfo.max_order,
                                      ARDOUR.TrackMode.Normal, true):front()
local proc = ARDOUR.LuaAPI.new_plugin(Session, "ZORVA Gain Fixture", ARDOUR.PluginType.VST3, "")
assert(not proc:isnil(), "Ardour cannot instantiate the plug-in")
print("inserted", track:add_processor_by_index(proc, 0, nil, true))
local plugin = proc:to_insert():plugin(0)
print("plugin", plugin:name(), plugin:unique_id())
for i = 0, plugin:parameter_count() - 1 do
  if plugin:parameter_is_control(i) and plugin:parameter_is_input(i) then
    print("param", i, plugin:parameter_label(i))
  end
end
print("set", ARDOUR.LuaAPI.set_processor_param(proc, 0, -6.0))
ARDOUR.LuaAPI.usleep(300000)
print("value", ARDOUR.LuaAPI.get_processor_param(proc, 0))
Session:save_state("", false, false, false, false, false)
close_session()
assert(load_session(dir, "fixture"), "cannot reload the session")
print("reloaded value", ARDOUR.LuaAPI.get_processor_param(Session:route_by_name("Mono"):nth_plugin(0), 0))
print("done")
