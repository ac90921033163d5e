// The Python face of the classes: a property for every read accessor (_get_x gives x) and for
// every main value (_primary_get_x and _primary_set_x give x, writable where a setter exists).
%pythoncode %{
def _kelva_add_properties(cls):
    own = vars(cls)
    for attr in list(own):
        if attr.startswith('_primary_get_'):
            prop = attr[len('_primary_get_'):]
            if prop not in own:
                setattr(cls, prop, property(own[attr], own.get('_primary_set_' + prop)))
        elif attr.startswith('_get_'):
            prop = attr[len('_get_'):]
            if prop not in own:
                setattr(cls, prop, property(own[attr]))


for _kelva_cls in list(globals().values()):
    if isinstance(_kelva_cls, type) and _kelva_cls.__module__ == __name__:
        _kelva_add_properties(_kelva_cls)
del _kelva_cls
%}
