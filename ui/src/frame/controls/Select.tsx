import { Portal } from "@ark-ui/react/portal";
import { Select as ArkSelect, createListCollection } from "@ark-ui/react/select";
import { ChevronDown, Check } from "lucide-react";
import { useMemo, type ReactNode } from "react";
import { GLASS_CLASSES, USE_GLASS } from "../utils/detectOs";
import { mergeClasses } from "../utils/mergeClasses";

export interface SelectItem {
  label: string;
  value: string;
  description?: ReactNode;
  endContent?: ReactNode;
  disabled?: boolean;
}

export interface SelectProps {
  label?: ReactNode;
  items: readonly SelectItem[];
  // The chosen value; one that is not among the items shows nothing chosen.
  value: string | null;
  onChange: (value: string) => void;
  placeholder?: string;
  className?: string;
  isDisabled?: boolean;
  "aria-label"?: string;
}

// Small, slightly rounded, label above the field. Pressing the chosen entry
// again keeps it chosen.
export function Select({ label, items, value, onChange, placeholder, className, isDisabled, ...rest }: SelectProps) {
  const collection = useMemo(
    () =>
      createListCollection({
        items: [...items],
        itemToString: (i) => i.label,
        itemToValue: (i) => i.value,
        isItemDisabled: (i) => !!i.disabled,
      }),
    [items],
  );
  const chosen = value !== null && items.some((i) => i.value === value) ? [value] : [];
  return (
    <ArkSelect.Root
      collection={collection}
      value={chosen}
      disabled={isDisabled}
      positioning={{ sameWidth: true, gutter: 4 }}
      onValueChange={(d) => {
        if (d.value.length > 0) onChange(d.value[0]);
      }}
      className={mergeClasses("flex w-full flex-col gap-1.5", className)}
    >
      {label ? (
        <ArkSelect.Label className="text-sm font-medium text-slate-700 dark:text-slate-300">{label}</ArkSelect.Label>
      ) : null}
      <ArkSelect.Control>
        <ArkSelect.Trigger
          aria-label={rest["aria-label"]}
          className={mergeClasses(
            // Below xl a grid column can leave a long choice such as "Rename
            // (Recommended)" a few pixels short; the padding gives them back.
            "flex h-9 w-full items-center justify-between gap-1.5 rounded-small px-2.5 text-left text-sm outline-none xl:gap-2 xl:px-3",
            "bg-slate-100 text-slate-900 hover:bg-slate-200 dark:bg-slate-800 dark:text-slate-100 dark:hover:bg-slate-700/80",
            "transition-colors focus-visible:ring-2 focus-visible:ring-focus disabled:opacity-disabled",
          )}
        >
          <ArkSelect.ValueText
            placeholder={placeholder ?? "Select"}
            className="truncate data-[placeholder]:text-slate-400"
          />
          <ArkSelect.Indicator className="text-slate-500 transition-transform data-[state=open]:rotate-180">
            <ChevronDown size={16} />
          </ArkSelect.Indicator>
        </ArkSelect.Trigger>
      </ArkSelect.Control>
      <Portal>
        <ArkSelect.Positioner>
          <ArkSelect.Content
            className={mergeClasses(
              "z-[1001] max-h-72 overflow-y-auto rounded-medium p-1 shadow-lg outline-none",
              "bg-white ring-1 ring-slate-200 dark:bg-slate-900 dark:ring-slate-700",
              "data-[state=open]:animate-fade-in data-[state=closed]:animate-fade-out",
              USE_GLASS && GLASS_CLASSES,
            )}
          >
            {items.map((item) => (
              <ArkSelect.Item
                key={item.value}
                item={item}
                className={mergeClasses(
                  "flex cursor-default items-center justify-between gap-2 rounded-small px-2 py-1.5 text-sm outline-none",
                  "text-slate-800 dark:text-slate-100",
                  "data-[highlighted]:bg-slate-100 dark:data-[highlighted]:bg-slate-800 data-[disabled]:opacity-disabled",
                )}
              >
                <span className="flex min-w-0 flex-col">
                  <ArkSelect.ItemText className="truncate">{item.label}</ArkSelect.ItemText>
                  {item.description ? <span className="text-xs text-slate-500">{item.description}</span> : null}
                </span>
                <span className="flex items-center gap-1">
                  {item.endContent}
                  <ArkSelect.ItemIndicator className="text-primary">
                    <Check size={14} />
                  </ArkSelect.ItemIndicator>
                </span>
              </ArkSelect.Item>
            ))}
          </ArkSelect.Content>
        </ArkSelect.Positioner>
      </Portal>
      <ArkSelect.HiddenSelect />
    </ArkSelect.Root>
  );
}
